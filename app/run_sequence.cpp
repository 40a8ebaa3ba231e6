#include "app/run_sequence.h"

#include "app/console.h"
#include "app/result.h"
#include "app/run_flags.h"
#include "app/time_text.h"
#include "app/verify.h"
#include "link/serial_link.h"
#include "link/session.h"
#include "ops/control.h"
#include "ops/discovery.h"
#include "ops/files.h"
#include "ops/identify.h"
#include "package/planner.h"
#include "package/version_stamp.h"

namespace {

// Only the K70 QSA / ZEDu must be on its charger while it is updated.
constexpr uint32_t kPowerGateDeviceCode = kCodeQsa;
// Firmware in this range changed its flash algorithm: it must first go to an
// intermediate release before this package can be applied.
constexpr uint32_t kTwoStepLowest = 0x06020101u;   // 6.2.1.1
constexpr uint32_t kTwoStepHighest = 0x0A040101u;  // 10.4.1.1

enum class Step { Continue, Fail };

// reason: the refusal's text for the log, or nullptr for what the failed
// step logged last.
int EndFailed(const char* reason) {
    EndRun(RunEnd::Failed, reason);
    ConsolePrint("\nPress ENTER to Exit\n");
    ReadKeyNoEcho();
    CloseLog();
    return 1;
}

// Every failure after the device-code check tells the instrument the update
// is over, so it does not stay in its update state.
int FailureExit(const char* reason = nullptr) {
    SetUpdateState(theSession, 1);
    return EndFailed(reason);
}

// /D with the instrument in its application: format the chosen drive, stop.
// Returns -1 when no format-only run applies.
int FormatOnlyRun() {
    if (theSession.inApplication != 1) return -1;
    int drive;
    if (formatDriveA) {
        drive = kDriveA;
    } else if (formatDriveB) {
        drive = kDriveB;
    } else {
        return -1;
    }
    ConsolePrint("Formatting Drive %c . . .\n", drive == kDriveA ? 'A' : 'B');
    // A failed format keeps Format's own error line and is no success.
    if (!Format(theSession, drive)) {
        EndRun(RunEnd::Failed);
        return 1;
    }
    ConsolePrint("Formatting Complete\n");
    EndRun(RunEnd::Formatted, drive == kDriveA ? "a:" : "b:");
    return 0;
}

Step RaiseBaudRate() {
    return RaiseSerialSpeed(AllowedDeviceCodes, theSession, comPortFound) ? Step::Continue : Step::Fail;
}

bool OnExternalPower() { return theSession.powerFlagA || theSession.powerFlagB; }

bool PowerGateApplies() {
    return theSession.deviceCode == kPowerGateDeviceCode && !ignorePower && !OnExternalPower();
}

bool NeedsTwoStepUpgrade() {
    return theSession.inApplication == 1 && theSession.appVersion >= kTwoStepLowest &&
           theSession.appVersion <= kTwoStepHighest;
}

void WarnTwoStepUpgrade() {
    ConsolePrint("\n****************************************************\n");
    ConsolePrint("Warning, Flash Algorithm Change Required.\n");
    ConsolePrint("This Firmware Version Must be Upgraded in two steps.\n");
    ConsolePrint("Please Upgrade to V11.4.1.2 and then re-run this Update.\n");
    ConsolePrint("****************************************************\n");
}

int FinishRun(int64_t startTime, const char* addition) {
    const int64_t finishTime = CalendarNow();
    char timeText[kTimeTextSize];
    FormatTimeText(finishTime, timeText);
    ConsolePrint("Finish time is %s\n", timeText);
    char durationText[kDurationTextSize];
    FormatDurationText(finishTime - startTime, durationText, kDurationTextSize);
    ConsolePrint("%s", durationText);
    EndRun(RunEnd::Ok, addition);
    CloseLog();
    ConsolePrint("Press any key to Exit.\n");
    ReadKeyNoEcho();
    return 0;
}

}  // namespace

int RunSequence(int64_t startTime) {
    const int formatResult = FormatOnlyRun();
    if (formatResult >= 0) return formatResult;

    if (RaiseBaudRate() == Step::Fail) return FailureExit();

    bool setClock = theSession.inApplication == 1;
    if (PowerGateApplies()) {
        if (theSession.inApplication == 1) {
            ConsolePrint("\nDevice Must be on External Power to Upgrade.\n");
            ConsolePrint("Insert Charge Cube and Run Program Again.\n");
            return FailureExit("on batteries (connect external power, or run with /P)");
        }
        setClock = false;  // the boot loader on batteries may go on, clock untouched
    }
    if (setClock) SetDateTime(theSession);

    if (WhoAreYou(theSession)) NoteIdentified();
    LogPrint("%s", theSession.lastError);

    if (NeedsTwoStepUpgrade()) {
        WarnTwoStepUpgrade();
        return FailureExit("needs firmware 11.4.1.2 first");
    }

    SetUpdateState(theSession, 0);
    if (UpdatePackage() < 0) return FailureExit();
    StampPackageVersion();
    SetUpdateState(theSession, 1);
    ResetDevice(theSession);
    if (!verifyAfter) return FinishRun(startTime, nullptr);
    char reason[kVerifyReasonSize];
    if (!VerifyAfterRestart(reason)) return EndFailed(reason);
    return FinishRun(startTime, "verified");
}
