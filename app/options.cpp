#include "app/options.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "report/console.h"
#include "app/run_flags.h"
#include "link/serial_link.h"
#include "ops/discovery.h"

namespace {

constexpr int kHighestForcedPort = 4;  // only /1 to /4 pick a port

// Asks which drive /D should format: 'A', 'B', or 0 when the answer names
// neither. The answer is searched as typed, case and all.
char AskDriveToFormat() {
    ConsolePrint("Enter DRIVEA or DRIVEB to Format a flash drive: ");
    char answer[kDriveAnswerSize] = {};
    ReadConsoleLine(answer, sizeof answer);
    if (std::strstr(answer, "DRIVEA") != nullptr) {
        formatDriveA = 1;
        return 'A';
    }
    if (std::strstr(answer, "DRIVEB") != nullptr) {
        formatDriveB = 1;
        return 'B';
    }
    return 0;
}

bool IsListOption(const char* arg) { return arg != nullptr && arg[0] == '/' && (arg[1] == 'L' || arg[1] == 'l'); }

// /L changes nothing on the instrument, so a /D anywhere on the same command
// line neither asks for a drive nor formats one.
bool ListRequested(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        if (IsListOption(argv[i])) return true;
    }
    return false;
}

// The port /C names (any the system can hand out): the digits the argument ends with (/C12, /COM12), or 0
// when there are none or they are out of range.
int NamedPort(const char* arg) {
    const char* end = arg + std::strlen(arg);
    const char* digits = end;
    while (digits > arg + 2 && std::isdigit(static_cast<unsigned char>(digits[-1]))) --digits;
    int port = 0;
    for (const char* d = digits; d < end; ++d) {
        port = port * 10 + (*d - '0');
        if (port > kHighestComPort) return 0;
    }
    return port >= kFirstComPort ? port : 0;
}

}  // namespace

void PrintHelp() {
    ConsolePrint("Quenthora, K70 QSA Upgrade Application.\n");
    ConsolePrint("Command Line Options.\n");
    ConsolePrint("/# = Force Com # [DEFAULT = Search Com 1-8]\n");
    ConsolePrint("/F or /f = Force All Files to Overwrite\n");
    ConsolePrint("/P or /p = Ignore Power Cube\n");
    ConsolePrint("/A or /a = Auto Format if Required\n");
    ConsolePrint("/D or /d = Format Drive [CAUTION]\n");
    ConsolePrint("/R or /r = Allow ZEDu code into VODu\n");
    ConsolePrint("/L or /l = List and Check Only, Change Nothing\n");
    ConsolePrint("/C# or /c# = Force Com # of 1-256 [e.g. /C12 or /COM12]\n");
    ConsolePrint("/V or /v = Verify the Instrument After its Restart\n");
}

OptionsOutcome ParseOptions(int argc, const char* const* argv, char optionText[kOptionTextSize]) {
    std::snprintf(optionText, kOptionTextSize, "None");
    const bool listing = ListRequested(argc, argv);
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg == nullptr || arg[0] != '/') continue;
        const char key = arg[1];  // the rest of the argument does not matter
        if (key >= '1' && key <= '0' + kHighestForcedPort) {
            forcedPort = key - '0';
            std::snprintf(optionText, kOptionTextSize, "Forcing Comm Port to %d.", forcedPort);
        } else if (key == '?' || key == 'H' || key == 'h') {
            return OptionsOutcome::ShowHelp;
        } else if (key == 'A' || key == 'a') {
            autoFormat = 1;
            std::snprintf(optionText, kOptionTextSize, "Auto Format Enabled.");
        } else if ((key == 'D' || key == 'd') && !listing) {
            const char drive = AskDriveToFormat();
            if (drive == 0) return OptionsOutcome::NoDriveChosen;
            std::snprintf(optionText, kOptionTextSize, "Drive %c to be formatted", drive);
        } else if (key == 'F' || key == 'f') {
            forceUpdate = 1;
            std::snprintf(optionText, kOptionTextSize, "Forcing Version Update.");
        } else if (key == 'P' || key == 'p') {
            ignorePower = 1;
            std::snprintf(optionText, kOptionTextSize, "Overriding Power Supply Check.");
        } else if (key == 'R' || key == 'r') {
            AllowedDeviceCodes[kVoduSlot] = kCodeVodu;
            std::snprintf(optionText, kOptionTextSize, "ZEDu in VODu Enabled.");
        } else if ((key == 'C' || key == 'c') && NamedPort(arg) != 0) {
            forcedPort = NamedPort(arg);
            std::snprintf(optionText, kOptionTextSize, "Forcing Comm Port to %d.", forcedPort);
        } else if (key == 'V' || key == 'v') {
            verifyAfter = 1;
            std::snprintf(optionText, kOptionTextSize, "Verifying After Restart.");
        } else if (key == 'L' || key == 'l') {
            listOnly = 1;
            std::snprintf(optionText, kOptionTextSize, "List and Check Only.");
        }
    }
    return OptionsOutcome::Run;
}
