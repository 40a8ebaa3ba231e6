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

bool IsHelpKey(char key) { return key == '?' || key == 'H' || key == 'h'; }
bool IsPortKey(char key) { return key == 'C' || key == 'c'; }
bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

bool AllDigits(const char* text) {
    if (text == nullptr || *text == '\0') return false;
    for (; *text != '\0'; ++text) {
        if (!IsDigit(*text)) return false;
    }
    return true;
}

// Where the port number of a /C argument starts: after /C, or after /COM
// when the argument spells that out (either case).
const char* PortDigits(const char* arg) {
    const char* rest = arg + 2;
    if ((rest[0] == 'O' || rest[0] == 'o') && (rest[1] == 'M' || rest[1] == 'm')) rest += 2;
    return rest;
}

// The port a /C argument names (any the system can hand out: /C12, /c12,
// /COM12), or 0 with the reason in refusal. next is the argument after it,
// for the number a space cut off ("/COM 12" arrives as two arguments).
// Arguments are shown cut to a line's worth.
int NamedPort(const char* arg, const char* next, char (&refusal)[kOptionRefusalSize]) {
    const char* digits = PortDigits(arg);
    if (*digits == '\0') {
        if (AllDigits(next)) {
            std::snprintf(refusal, sizeof refusal,
                          "%.32s %.16s: a space stands before the port number (write %.32s%.16s)", arg, next, arg,
                          next);
        } else {
            std::snprintf(refusal, sizeof refusal, "%.32s: no port number (write /C12 or /COM12 for COM12)", arg);
        }
        return 0;
    }
    const char* number = digits;
    while (*number == ' ') ++number;
    if (number != digits && AllDigits(number)) {
        std::snprintf(refusal, sizeof refusal, "%.48s: a space stands before the port number", arg);
        return 0;
    }
    if (!AllDigits(digits)) {
        std::snprintf(refusal, sizeof refusal,
                      "%.48s: the port number must be digits alone (write /C12 or /COM12 for COM12)", arg);
        return 0;
    }
    int port = 0;
    for (const char* d = digits; *d != '\0' && port <= kHighestComPort; ++d) port = port * 10 + (*d - '0');
    if (port < kFirstComPort || port > kHighestComPort) {
        std::snprintf(refusal, sizeof refusal, "%.48s: COM port %.32s is outside %d to %d", arg, digits, kFirstComPort,
                      kHighestComPort);
        return 0;
    }
    return port;
}

// The first /C argument that names no usable port, in the order the option
// loop would meet it (a help option ends the loop before any later one):
// 1 with the reason in refusal, 0 when every /C names a port.
int FindRefusedPortOption(int argc, const char* const* argv, char (&refusal)[kOptionRefusalSize]) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg == nullptr || arg[0] != '/') continue;
        if (IsHelpKey(arg[1])) return 0;
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        if (IsPortKey(arg[1]) && NamedPort(arg, next, refusal) == 0) return 1;
    }
    return 0;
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

OptionsOutcome ParseOptions(int argc, const char* const* argv, char optionText[kOptionTextSize],
                            char (&refusal)[kOptionRefusalSize]) {
    std::snprintf(optionText, kOptionTextSize, "None");
    refusal[0] = '\0';
    if (FindRefusedPortOption(argc, argv, refusal)) return OptionsOutcome::Refused;
    const bool listing = ListRequested(argc, argv);
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg == nullptr || arg[0] != '/') continue;
        const char key = arg[1];  // the rest of the argument does not matter
        if (key >= '1' && key <= '0' + kHighestForcedPort) {
            forcedPort = key - '0';
            std::snprintf(optionText, kOptionTextSize, "Forcing Comm Port to %d.", forcedPort);
        } else if (IsHelpKey(key)) {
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
        } else if (IsPortKey(key)) {
            forcedPort = NamedPort(arg, nullptr, refusal);  // checked above: a port in range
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
