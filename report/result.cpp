/*
 * Gathers what a run learns into one file-scope RunRecord and a few flags, and then EndRun turns
 * them into the closing RESULT log line, the console's end display and, when an instrument was
 * reached, a row appended to the register. NoteRunStart must come first, since it clears the
 * record, the flags and the change tracker; the Note calls after it fill fields as the run learns
 * them. The change notes set a single stage that an interrupted run turns into the words about
 * what it left the instrument with. From the first change until EndRun, the PC is held awake.
 */
#include "report/result.h"

#include <cstdio>
#include <cstring>

#include "report/console.h"
#include "report/progress.h"
#include "report/record.h"
#include "report/time_text.h"
#include "platform/power.h"
#include "platform/stop.h"

namespace {

constexpr int kSecondsPerMinute = 60;
// Caps the reason copied into the record and the log at 200 characters, below the 256 that
// record.reason holds.
constexpr int kReasonShownSize = 200;  // one line in the log, not a page

// The run's row, which NoteRunStart resets and EndRun appends at most once.
RunRecord record;
// Set by NoteInstrumentReached; EndRun appends a register row only when this is true, so a run
// that never reached an instrument leaves uprecord.csv untouched.
bool instrumentReached = false;
// Makes only the first NoteIdentified count, and lets EndRun fill applicationAfter only once there
// is an applicationBefore to compare it with.
bool identified = false;
// With programmedVersion, decides in ApplicationAfter whether the instrument now runs the
// package's image or the one it came with.
bool firmwareProgrammed = false;
uint32_t programmedVersion = 0;

// How far the run has changed the instrument: what a run stopped now
// leaves behind, in the words the technician needs for the next step.
enum class Changes { None, Format, Firmware, Files, Written, Recorded };
// The drive is only read for the Format stage, and the two counts only for the Files stage.
struct ChangesSoFar {
    Changes reached = Changes::None;
    char drive = 'a';
    int filesDone = 0;
    int fileCount = 0;
};
ChangesSoFar changes;
// Makes HoldAwake and LetSleep idempotent, so repeated NoteChangesBegin or NoteFormatBegins calls
// make one platform request, and LetSleep releases only a hold that was taken.
bool heldAwake = false;
constexpr int kLeftWithSize = 128;

void HoldAwake() {
    if (heldAwake) return;
    heldAwake = true;
    platform::HoldSystemAwake(true);
}

void LetSleep() {
    if (!heldAwake) return;
    heldAwake = false;
    platform::HoldSystemAwake(false);
}

// Turns the stage into the sentence that an interrupted run logs and records; for example, Files
// with filesDone 2 and fileCount 5 gives "files being written: 2 of 5 done".
void LeftWithText(char (&text)[kLeftWithSize]) {
    switch (changes.reached) {
    case Changes::None:
        std::snprintf(text, sizeof text, "nothing changed yet");
        break;
    case Changes::Format:
        std::snprintf(text, sizeof text, "drive %c: being formatted", changes.drive);
        break;
    case Changes::Firmware:
        std::snprintf(text, sizeof text,
                      "firmware being written: the instrument is in its boot loader and the next run finishes it");
        break;
    case Changes::Files:
        std::snprintf(text, sizeof text, "files being written: %d of %d done", changes.filesDone, changes.fileCount);
        break;
    case Changes::Written:
        std::snprintf(text, sizeof text, "every item written: the next run records the package version");
        break;
    case Changes::Recorded:
        std::snprintf(text, sizeof text, "the update is complete; its check after the restart was cut short");
        break;
    }
}

// snprintf with "%s" cuts a longer source at 39 characters and always ends the field with a
// terminator.
void Copy(char (&to)[kRecordTextSize], const char* from) { std::snprintf(to, sizeof to, "%s", from); }

// The default branch covers Failed and any value outside the named ones.
const char* EndWord(RunEnd end) {
    switch (end) {
    case RunEnd::Ok:
        return "OK";
    case RunEnd::Listed:
        return "LISTED";
    case RunEnd::Formatted:
        return "FORMATTED";
    case RunEnd::Interrupted:
        return "INTERRUPTED";
    default:
        return "FAILED";
    }
}

// A logged failure message without its "ERROR: " (or "ERROR <code>: ")
// lead, which the result line's own FAILED already says.
const char* WithoutErrorLead(const char* text) {
    // Example: "ERROR 12: no answer" gives "no answer". Text without a colon comes back whole, and
    // "ERROR:" with nothing after it gives an empty string, which EndRun then turns into
    // "stopped".
    if (std::strncmp(text, "ERROR", 5) != 0) return text;
    const char* colon = std::strchr(text, ':');
    if (colon == nullptr) return text;
    // The pre-increment steps past the colon before testing, then skips spaces, and stops at the
    // first other character, which may be the terminator.
    while (*++colon == ' ') {
    }
    return colon;
}

// The image the instrument runs after the run: the package's once it was
// programmed, otherwise the one it came with.
void ApplicationAfter() {
    if (firmwareProgrammed) {
        const uint32_t v = programmedVersion;
        std::snprintf(record.applicationAfter, sizeof record.applicationAfter, "%02d.%02d.%02d.%02d",
                      static_cast<int>(v >> 24), static_cast<int>((v >> 16) & 0xFF), static_cast<int>((v >> 8) & 0xFF),
                      static_cast<int>(v & 0xFF));
    } else {
        // With no programming, after equals before, including the "boot loader" text that
        // NoteIdentified may have put there.
        Copy(record.applicationAfter, record.applicationBefore);
    }
}

void LogResultLine(RunEnd end, const char* detail, int64_t seconds) {
    // For example, 125 seconds gives minutes 2 and rest 5, which the Ok line prints as "2:05".
    const int minutes = static_cast<int>(seconds / kSecondsPerMinute);
    const int rest = static_cast<int>(seconds % kSecondsPerMinute);
    ConsoleToFreshLine();
    switch (end) {
    case RunEnd::Ok:
        LogPrint("RESULT: OK %s %s %s %s -> %s, %d items written, %d:%02d%s%s\n", record.link, record.model,
                 record.macAddress, record.applicationBefore, record.applicationAfter, record.itemsWritten, minutes,
                 rest, detail != nullptr ? " " : "", detail != nullptr ? detail : "");
        break;
    case RunEnd::Failed:
        // Failed and Interrupted print record.reason, which EndRun fills before calling here;
        // Listed and Formatted print the detail as given.
        LogPrint("RESULT: FAILED %s: %s\n", record.link, record.reason);
        break;
    case RunEnd::Listed:
        LogPrint("RESULT: LISTED %s: %s\n", record.link, detail != nullptr ? detail : "");
        break;
    case RunEnd::Formatted:
        LogPrint("RESULT: FORMATTED %s %s\n", record.link, detail != nullptr ? detail : "");
        break;
    case RunEnd::Interrupted:
        LogPrint("RESULT: INTERRUPTED %s: %s\n", record.link, record.reason);
        break;
    }
}

}  // namespace

// Must run before the other Note calls of a run, because it wipes every field and flag that they
// set.
void NoteRunStart(int64_t startTime) {
    record = RunRecord{};
    record.startTime = startTime;
    // Gives RunLinkText "none" until NoteSerialLink or NoteNetworkLink names the link.
    Copy(record.link, "none");
    instrumentReached = false;
    identified = false;
    firmwareProgrammed = false;
    programmedVersion = 0;
    changes = ChangesSoFar{};
}

void NotePackageVersion(const char* versionText) { Copy(record.packageVersion, versionText); }

// Port 3 gives "Com3".
void NoteSerialLink(int port) { std::snprintf(record.link, sizeof record.link, "Com%d", port); }

void NoteNetworkLink(const char* address, int port) {
    std::snprintf(record.link, sizeof record.link, "%s:%d", address, port);
}

void NoteInstrumentReached(uint32_t deviceCode) {
    instrumentReached = true;
    record.deviceCode = deviceCode;
}

void NoteIdentified(const IdentifiedInstrument& instrument) {
    if (identified) return;  // the instrument as it came, not as a later check finds it
    identified = true;
    Copy(record.model, instrument.model);
    Copy(record.macAddress, instrument.macAddress);
    Copy(record.hardware, instrument.hardware);
    Copy(record.bootLoader, instrument.bootLoader);
    Copy(record.applicationBefore, instrument.application);
    // An instrument in its boot loader reports no application to name.
    if (!instrument.inApplication && record.applicationBefore[0] == '\0')
        Copy(record.applicationBefore, "boot loader");
}

void NoteItemsWritten(int count) { record.itemsWritten = count; }

void NoteFirmwareProgrammed(uint32_t version) {
    firmwareProgrammed = true;
    programmedVersion = version;
}

const char* RunLinkText() { return record.link; }

void NoteChangesBegin() { HoldAwake(); }

void NoteFormatBegins(char driveLetter) {
    HoldAwake();
    changes.reached = Changes::Format;
    changes.drive = driveLetter;
}

void NoteFirmwareProgress() { changes.reached = Changes::Firmware; }

// The row being looked at is not done yet.
void NoteFileProgress(int number, int count) {
    changes.reached = Changes::Files;
    // The number is the row being worked on, counted from 1, so number 3 of 10 records "2 of 10
    // done"; a number of 0 or below is held at 0.
    changes.filesDone = number > 0 ? number - 1 : 0;
    changes.fileCount = count;
}

void NotePackageWritten() { changes.reached = Changes::Written; }

void NotePackageRecorded() { changes.reached = Changes::Recorded; }

void EndRun(RunEnd end, const char* detail) {
    // A failure or a listing cut short by a stop is the stop's doing.
    if (platform::StopRequested() && (end == RunEnd::Failed || end == RunEnd::Listed)) end = RunEnd::Interrupted;
    // A clock set back during the run would give a negative span, which is held at 0.
    record.seconds = CalendarNow() - record.startTime;
    if (record.seconds < 0) record.seconds = 0;
    record.result = EndWord(end);
    // When the instrument never identified itself, applicationAfter stays empty.
    if (identified) ApplicationAfter();
    if (end == RunEnd::Failed) {
        // Without a detail, the reason is the last logged line with its ERROR lead removed.
        const char* reason = detail != nullptr ? detail : WithoutErrorLead(LastLoggedLine());
        if (reason[0] == '\0') reason = "stopped";
        std::snprintf(record.reason, sizeof record.reason, "%.*s", kReasonShownSize, reason);
    } else if (end == RunEnd::Interrupted) {
        // An interrupted run's reason is always the left-with sentence, whatever detail was
        // passed.
        char leftWith[kLeftWithSize];
        LeftWithText(leftWith);
        std::snprintf(record.reason, sizeof record.reason, "%s", leftWith);
        LogPrint("Run Stopped by the User: %s\n", leftWith);
    } else if (detail != nullptr) {
        // Listed passes its count, Formatted its drive and Ok an addition such as "verified";
        // without a detail, the reason stays empty.
        std::snprintf(record.reason, sizeof record.reason, "%.*s", kReasonShownSize, detail);
    }
    // The result line is logged before the row is appended, and the PC may sleep only after both.
    LogResultLine(end, detail, record.seconds);
    ShowRunEnd(record.result);
    if (instrumentReached) AppendRunRecord(record);
    LetSleep();
    // Comes last, so the run's end is already in the log and the register when the console window
    // hears of it.
    platform::NoteRunEnded();
}
