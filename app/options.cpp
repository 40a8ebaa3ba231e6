#include "app/options.h"

#include <cstdio>
#include <cstring>

#include "app/console.h"
#include "app/run_flags.h"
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
}

OptionsOutcome ParseOptions(int argc, const char* const* argv, char optionText[kOptionTextSize]) {
    std::snprintf(optionText, kOptionTextSize, "None");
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
        } else if (key == 'D' || key == 'd') {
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
        }
    }
    return OptionsOutcome::Run;
}
