#include "app/list_run.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "report/console.h"
#include "app/estimate.h"
#include "app/gates.h"
#include "report/result.h"
#include "app/run_flags.h"
#include "app/run_notes.h"
#include "report/time_text.h"
#include "link/session.h"
#include "ops/adapter_hold.h"
#include "ops/control.h"
#include "ops/error_counters.h"
#include "ops/flash.h"
#include "ops/identify.h"
#include "package/manifest.h"
#include "package/package_version.h"
#include "package/planner.h"
#include "package/version_stamp.h"
#include "platform/clock.h"

// A technician asks before an update what it would do, and after one whether
// everything landed. The answer must come from the same decision the update
// makes (CheckRow, IsPackageStampCurrent), and asking must change nothing on
// the instrument: no speed change, no clock, no update state, only requests
// that read.

namespace {

constexpr int kCellSize = 48;
// A median of fewer row checks than this is too easily one held-up
// exchange: the hold is then left out of the estimate.
constexpr int kLeastHoldSamples = 5;

constexpr int Byte(uint32_t version, int shift) { return static_cast<int>((version >> shift) & 0xFF); }

struct Tally {
    int rows = 0;
    int due = 0;
    int unreadable = 0;
    const PackageEntry* dueRows[kPackageRows] = {};  // the first `due` of them
};

// A serial adapter that holds replies back (ops/adapter_hold.h) would hold
// back each of the update's exchanges too. The row checks' own exchanges
// show it, so the listing sends nothing more: each check's round trip less
// its wire time, per exchange, judged by the median as the update judges
// its flash records.
struct CheckTrips {
    uint32_t baud = 0;  // 0: not a serial link, nothing is measured
    int count = 0;
    int32_t excessUs[kPackageRows] = {};
};

// An unreadable row's tries went unanswered, and a refused request is
// tried again after a pause: neither row's time is its exchanges' own, so
// both are left out. (An instrument that refuses the size query of a file
// it lacks is then measured on the files it has.)
void NoteCheckTrip(CheckTrips& trips, const PackageEntry& entry, const RowCheck& check, uint32_t tookMs,
                   bool clean) {
    if (trips.baud == 0 || !clean || check.verdict == ROW_UNREADABLE || trips.count == kPackageRows) return;
    const LineLoad load = RowCheckLoad(entry, check.present != 0);
    if (load.exchanges == 0) return;
    const int64_t perExchange =
        ExchangeExcessUs(tookMs, load.bytes, trips.baud) / static_cast<int64_t>(load.exchanges);
    trips.excessUs[trips.count++] = static_cast<int32_t>(perExchange);
}

uint32_t MeasuredHoldUs(CheckTrips& trips) {
    if (trips.count < kLeastHoldSamples) return 0;
    return AdapterHoldUs(trips.excessUs, trips.count);
}

// Wire time and pauses of writing the due rows.
uint64_t DueRowsMs(const Tally& tally, uint64_t heldUsPerExchange) {
    uint64_t ms = 0;
    for (int row = 0; row < tally.due && row < kPackageRows; ++row) {
        ms += RowUpdateMs(*tally.dueRows[row], heldUsPerExchange);
    }
    return ms;
}

// Column layout: row, item, what the package holds, what the instrument
// holds, verdict. The verdict comes last because an unreadable row carries
// its reason there.
void PrintColumns(const char* row, const char* item, const char* package, const char* instrument,
                  const char* verdict) {
    LogPrint("%3s  %-16s  %-13s  %-26s  %s\n", row, item, package, instrument, verdict);
}

void PrintRow(int index, const PackageEntry& entry, const char* package, const char* instrument,
              const char* verdict) {
    char number[16];
    std::snprintf(number, sizeof number, "%d", index);
    PrintColumns(number, entry.name, package, instrument, verdict);
}

// The versions read as the update's own messages write them: the image as
// 16.02.10.02, a module as V13.10.30.01.
void FirmwareText(uint32_t version, char (&text)[kCellSize]) {
    std::snprintf(text, sizeof text, "%02d.%02d.%02d.%02d", Byte(version, 24), Byte(version, 16),
                  Byte(version, 8), Byte(version, 0));
}

void ModuleText(uint32_t version, char (&text)[kCellSize]) {
    std::snprintf(text, sizeof text, "V%02d.%02d.%02d.%02d", Byte(version, 24), Byte(version, 16),
                  Byte(version, 8), Byte(version, 0));
}

void PackageCell(const PackageEntry& entry, char (&text)[kCellSize]) {
    switch (entry.type) {
    case ITEM_FIRMWARE:
        FirmwareText(entry.version, text);
        break;
    case ITEM_VERSIONED:
        if (entry.version != 0) {
            ModuleText(entry.version, text);
        } else {
            std::snprintf(text, sizeof text, "no version");
        }
        break;
    default:
        std::snprintf(text, sizeof text, "%u bytes", static_cast<unsigned>(entry.size));
        break;
    }
}

void InstrumentCell(const PackageEntry& entry, const RowCheck& check, char (&text)[kCellSize]) {
    if (check.verdict == ROW_UNREADABLE) {
        std::snprintf(text, sizeof text, "unknown");
        return;
    }
    switch (entry.type) {
    case ITEM_FIRMWARE:
        std::snprintf(text, sizeof text, "%s%s", theSession.appVersionText,
                      theSession.inApplication == 1 ? "" : " (boot loader)");
        return;
    case ITEM_VERSIONED:
        if (check.verdict == ROW_SKIPPED) {
            std::snprintf(text, sizeof text, "-");
        } else if (check.present) {
            ModuleText(check.instrumentVersion, text);
        } else {
            std::snprintf(text, sizeof text, "absent");
        }
        return;
    case ITEM_IF_ABSENT:
    case ITEM_IF_SIZE_DIFFERS:
        if (check.present) {
            std::snprintf(text, sizeof text, "%d bytes", static_cast<int>(check.instrumentSize));
        } else {
            std::snprintf(text, sizeof text, "absent");
        }
        return;
    default:
        std::snprintf(text, sizeof text, "-");  // not asked: written on every run
        return;
    }
}

const char* VerdictText(int verdict) {
    switch (verdict) {
    case ROW_DUE:
        return "due";
    case ROW_CURRENT:
        return "current";
    default:
        return "skipped";
    }
}

void CountVerdict(int verdict, Tally& tally) {
    ++tally.rows;
    if (verdict == ROW_UNREADABLE) ++tally.unreadable;
}

void CountDue(const PackageEntry& entry, Tally& tally) {
    if (tally.due < kPackageRows) tally.dueRows[tally.due] = &entry;
    ++tally.due;
}

// Returns the row's verdict.
int ListRow(int index, const PackageEntry& entry, const UpdateChoices& choices, Tally& tally, CheckTrips& trips) {
    RowCheck check;
    const int errorsBefore = ErrorCount(theSession);
    const uint32_t start = platform::TickCount();
    CheckRow(entry, choices, check);
    NoteCheckTrip(trips, entry, check, platform::TickCount() - start, ErrorCount(theSession) == errorsBefore);
    CountVerdict(check.verdict, tally);
    if (check.verdict == ROW_DUE) CountDue(entry, tally);
    char package[kCellSize];
    char instrument[kCellSize];
    PackageCell(entry, package);
    InstrumentCell(entry, check, instrument);
    if (check.verdict == ROW_UNREADABLE) {
        char verdict[kRowReasonSize + 32];
        std::snprintf(verdict, sizeof verdict, "unknown: %s", check.reason);
        PrintRow(index, entry, package, instrument, verdict);
    } else {
        PrintRow(index, entry, package, instrument, VerdictText(check.verdict));
    }
    return check.verdict;
}

// Without an identification the running application's version is not known,
// so whether the image is due cannot be said.
void ListUnidentifiedFirmware(int index, const PackageEntry& entry, const char* reason, Tally& tally) {
    CountVerdict(ROW_UNREADABLE, tally);
    char package[kCellSize];
    PackageCell(entry, package);
    char verdict[kRowReasonSize + 32];
    std::snprintf(verdict, sizeof verdict, "unknown: WhoAreYou: %s", reason);
    PrintRow(index, entry, package, "unknown", verdict);
}

void PackageStampText(uint32_t version, char (&text)[kCellSize]) {
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", Byte(version, 24), Byte(version, 16),
                  Byte(version, 8), Byte(version, 0));
}

// The package stamp in option memory, decided as StampPackageVersion decides.
// Returns the word for the closing count: "current", "old" or "unknown".
const char* ListPackageStamp(const UpdateChoices& choices) {
    char package[kCellSize];
    PackageStampText(kPackageVersion, package);
    uint8_t stored[4] = {0, 0, 0, 0};
    if (ReadOptMem(theSession, stored) != 1) {
        char verdict[kErrorTextSize];
        std::snprintf(verdict, sizeof verdict, "unknown: ReadOptMem: %.200s", theSession.lastError);
        PrintColumns("", "package stamp", package, "unknown", verdict);
        return "unknown";
    }
    char instrument[kCellSize];
    std::snprintf(instrument, sizeof instrument, "%d.%d.%d.%d", stored[0], stored[1], stored[2], stored[3]);
    const bool current = IsPackageStampCurrent(stored) != 0;
    PrintColumns("", "package stamp", package, instrument, choices.force || !current ? "due" : "current");
    return current ? "current" : "old";
}

// The update's own gates, on what the identification reported: it stops
// on them before it writes anything, so rows listed as due would not be.
// Empty when neither applies.
void GateRefusal(char (&refusal)[kRefusalSize]) {
    refusal[0] = '\0';
    // In its boot loader the instrument on batteries may still be updated.
    if (PowerGateApplies(theSession, ignorePower) && theSession.inApplication == 1) {
        std::snprintf(refusal, sizeof refusal,
                      "the K70 QSA runs on batteries; Device Must be on External Power to Upgrade (/P overrides)");
    } else if (NeedsTwoStepUpgrade(theSession)) {
        std::snprintf(refusal, sizeof refusal,
                      "its firmware %s must first be upgraded to V11.4.1.2 (Flash Algorithm Change Required)",
                      theSession.appVersionText);
    }
}

// A due image the update would refuse before erasing: a flash of unknown
// type cannot be erased, and an image that reaches outside the erased area
// would be programmed where nothing was erased.
void FirmwareRefusal(const PackageEntry& image, char (&refusal)[kRefusalSize]) {
    if (!IsFlashErasable(theSession)) {
        std::snprintf(refusal, sizeof refusal, "the flash type of Flash ID \"%s\" is unknown, so it cannot be erased",
                      theSession.flashId);
        return;
    }
    char reason[kFlashFitTextSize];
    if (!ImageFitsFlash(theSession, image.data, image.size, reason)) {
        std::snprintf(refusal, sizeof refusal, "the firmware image does not fit this instrument: %s", reason);
    }
}

}  // namespace

ListingCount ListInstrument(const UpdateChoices& choices) {
    LogPrint("Check only: nothing is written to the instrument.\n");
    const int identified = WhoAreYou(theSession);
    if (identified) NoteIdentifiedSession(theSession);
    // The identification summary, or the failed exchange's reason (which,
    // unlike the summary, has no line end of its own).
    LogPrint("%s", theSession.lastError);
    const std::size_t length = std::strlen(theSession.lastError);
    if (length == 0 || theSession.lastError[length - 1] != '\n') LogPrint("\n");
    char whoAreYouReason[kRowReasonSize];
    std::snprintf(whoAreYouReason, sizeof whoAreYouReason, "%s", theSession.lastError);
    char refusal[kRefusalSize];
    GateRefusal(refusal);

    PrintColumns("Row", "Item", "Package", "Instrument", "Verdict");
    Tally tally;
    CheckTrips trips;
    trips.baud = SerialBaud(theSession);
    int index = 0;
    for (const PackageEntry* row = PackageManifest; row->type >= 0; ++row, ++index) {
        if (row->type == ITEM_FIRMWARE && !identified) {
            ListUnidentifiedFirmware(index, *row, whoAreYouReason, tally);
        } else if (ListRow(index, *row, choices, tally, trips) == ROW_DUE && row->type == ITEM_FIRMWARE &&
                   refusal[0] == '\0') {
            FirmwareRefusal(*row, refusal);
        }
    }
    const char* stamp = ListPackageStamp(choices);

    if (refusal[0] != '\0') {
        LogPrint("The update would be refused: %s; nothing would be updated\n", refusal);
    } else if (tally.unreadable > 0) {
        LogPrint("%d of %d items would be updated, %d could not be read; package stamp %s\n", tally.due,
                 tally.rows, tally.unreadable, stamp);
    } else {
        LogPrint("%d of %d items would be updated; package stamp %s\n", tally.due, tally.rows, stamp);
    }
    const bool firmwareFromBootLoader = identified && theSession.inApplication == 0;
    if (refusal[0] == '\0') {
        const uint32_t holdUs = MeasuredHoldUs(trips);
        const uint64_t dueMs = DueRowsMs(tally, holdUs);
        if (holdUs != 0) LogAdapterHold(holdUs, dueMs - DueRowsMs(tally, 0), "an update would take");
        char about[kAboutTextSize];
        FormatAboutText(dueMs + FixedUpdateMs(theSession.linkIsTcp == 0, firmwareFromBootLoader), about);
        LogPrint("An update would take %s\n", about);
    }
    ListingCount count;
    count.rows = tally.rows;
    count.due = tally.due;
    count.unreadable = tally.unreadable;
    count.stamp = stamp;
    std::snprintf(count.refusal, sizeof count.refusal, "%s", refusal);
    return count;
}

int RunListing() {
    const ListingCount listed = ListInstrument(RunUpdateChoices());
    char count[kRefusalSize + 64];
    if (listed.refusal[0] != '\0') {
        std::snprintf(count, sizeof count, "the update would be refused: %s", listed.refusal);
    } else {
        std::snprintf(count, sizeof count, "%d of %d items would be updated", listed.due, listed.rows);
    }
    EndRun(RunEnd::Listed, count);
    CloseLog();
    return listed.unreadable > 0 || std::strcmp(listed.stamp, "unknown") == 0 || listed.refusal[0] != '\0' ? 1 : 0;
}
