#include "app/run_sequence.h"

#include "report/console.h"
#include "app/gates.h"
#include "report/result.h"
#include "app/run_flags.h"
#include "app/run_notes.h"
#include "report/time_text.h"
#include "app/verify.h"
#include "link/serial_link.h"
#include "link/session.h"
#include "ops/control.h"
#include "ops/discovery.h"
#include "ops/files.h"
#include "ops/identify.h"
#include "package/planner.h"
#include "package/version_stamp.h"
#include "platform/stop.h"

namespace {

enum class Step { Continue, Fail };

// A stopped run sends nothing more (not even the closing update state),
// waits for no key, and ends on record as interrupted.
int StoppedExit() {
    EndRun(RunEnd::Interrupted);
    CloseLog();
    return 1;
}

// reason: the refusal's text for the log, or nullptr for what the failed
// step logged last.
int EndFailed(const char* reason) {
    if (platform::StopRequested()) return StoppedExit();
    EndRun(RunEnd::Failed, reason);
    ConsolePrint("\nPress ENTER to Exit\n");
    ReadKeyNoEcho();
    CloseLog();
    return 1;
}

// Every failure after the device-code check tells the instrument the update
// is over, so it does not stay in its update state.
int FailureExit(const char* reason = nullptr) {
    if (platform::StopRequested()) return StoppedExit();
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
    NoteFormatBegins(drive == kDriveA ? 'a' : 'b');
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

void WarnTwoStepUpgrade() {
    ConsolePrint("\n****************************************************\n");
    ConsolePrint("Warning, Flash Algorithm Change Required.\n");
    ConsolePrint("This Firmware Version Must be Upgraded in two steps.\n");
    ConsolePrint("Please Upgrade to V11.4.1.2 and then re-run this Update.\n");
    ConsolePrint("****************************************************\n");
}

// end: Ok, or Failed for an update that went through but could not be
// recorded in the instrument; addition: the result line's last words.
int FinishRun(int64_t startTime, RunEnd end, const char* addition) {
    if (end != RunEnd::Ok && platform::StopRequested()) return StoppedExit();
    const int64_t finishTime = CalendarNow();
    char timeText[kTimeTextSize];
    FormatTimeText(finishTime, timeText);
    ConsolePrint("Finish time is %s\n", timeText);
    char durationText[kDurationTextSize];
    FormatDurationText(finishTime - startTime, durationText, kDurationTextSize);
    ConsolePrint("%s", durationText);
    EndRun(end, addition);
    CloseLog();
    ConsolePrint("Press any key to Exit.\n");
    ReadKeyNoEcho();
    return end == RunEnd::Ok ? 0 : 1;
}

}  // namespace

int RunSequence(int64_t startTime) {
    const int formatResult = FormatOnlyRun();
    if (formatResult >= 0) return formatResult;

    if (RaiseBaudRate() == Step::Fail) return FailureExit();

    bool setClock = theSession.inApplication == 1;
    if (PowerGateApplies(theSession, ignorePower)) {
        if (theSession.inApplication == 1) {
            ConsolePrint("\nDevice Must be on External Power to Upgrade.\n");
            ConsolePrint("Insert Charge Cube and Run Program Again.\n");
            return FailureExit("on batteries (connect external power, or run with /P)");
        }
        setClock = false;  // the boot loader on batteries may go on, clock untouched
    }
    if (setClock) SetDateTime(theSession);

    if (WhoAreYou(theSession)) NoteIdentifiedSession(theSession);
    LogPrint("%s", theSession.lastError);

    if (NeedsTwoStepUpgrade(theSession)) {
        WarnTwoStepUpgrade();
        return FailureExit("needs firmware 11.4.1.2 first");
    }

    NoteChangesBegin();
    SetUpdateState(theSession, 0);
    const UpdateChoices choices = RunUpdateChoices();
    UpdateTally tally;
    const int updated = UpdatePackage(choices, tally);
    NoteUpdateTally(tally);
    if (updated < 0) return FailureExit();
    NotePackageWritten();
    // An unrecorded package still ends the update and restarts the
    // instrument, but is no success: the instrument does not know it.
    const int stamped = StampPackageVersion(choices);
    if (stamped >= 0) NotePackageRecorded();
    SetUpdateState(theSession, 1);
    ResetDevice(theSession);
    if (stamped < 0) return FinishRun(startTime, RunEnd::Failed, "Cannot Update Package Version");
    if (!verifyAfter) return FinishRun(startTime, RunEnd::Ok, nullptr);
    char reason[kVerifyReasonSize];
    if (!VerifyAfterRestart(choices, reason)) return EndFailed(reason);
    return FinishRun(startTime, RunEnd::Ok, "verified");
}
