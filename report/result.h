#pragma once
// How a run ended, said once in the log (the "RESULT: " line) and in the
// depot's register uprecord.csv, so the folder tells which instrument was
// updated from what to what, how long it took, and why a run stopped, even
// where the refusal itself is shown on the console only.
#include <cstdint>

// Interrupted: a stop request ended the run (EndRun also turns a Failed or
// Listed end into it once a stop was asked).
enum class RunEnd { Ok, Failed, Listed, Formatted, Interrupted };

// The instrument as its first successful identification describes it.
struct IdentifiedInstrument {
    const char* model = "";
    const char* macAddress = "";
    const char* hardware = "";
    const char* bootLoader = "";
    const char* application = "";  // the application's version text
    bool inApplication = false;     // false: it answered from its boot loader
};

// The pieces the run learns on its way, in the order it learns them.
void NoteRunStart(int64_t startTime);
// The package this updater carries, as the record names it ("16.2.10.2").
void NotePackageVersion(const char* versionText);
void NoteSerialLink(int port);
void NoteNetworkLink(const char* address, int port);
// An instrument answered and was accepted: the run now has a record row.
void NoteInstrumentReached(uint32_t deviceCode);
// Only the first call counts: the instrument as it came, not as a later
// check finds it.
void NoteIdentified(const IdentifiedInstrument& instrument);
// What the update wrote, also when it stopped part way: the rows written
// whole, and the image version when the firmware was programmed (the
// instrument then runs that one afterwards).
void NoteItemsWritten(int count);
void NoteFirmwareProgrammed(uint32_t version);

// The run is about to send its first request that changes the instrument:
// from here until the run's end the PC is held awake, and a stopped run
// says what it left the instrument with.
void NoteChangesBegin();
// A drive format (/D) is under way.
void NoteFormatBegins(char driveLetter);
// What the firmware programming and the file rows have reached, as the
// progress display hears it (app/progress).
void NoteFirmwareProgress();
void NoteFileProgress(int number, int count);
// Every package item is written; the package version is recorded next.
void NotePackageWritten();
// The package version is recorded too: the update is complete.
void NotePackageRecorded();

// Logs the closing line and appends the record row (when an instrument was
// reached). detail: Failed: the reason (nullptr: what the run logged last);
// Listed: the count; Formatted: the drive; Ok: an addition such as
// "verified" (or nullptr); Interrupted: unused, the result names what the
// instrument was left with. Lets the PC sleep again and tells a console
// window being closed that the run's end is on record.
void EndRun(RunEnd end, const char* detail = nullptr);

// The link as the result names it: "Com3", "10.0.0.7:24007", or "none"
// before any instrument was looked for.
const char* RunLinkText();
