#include "package/planner.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "report/console.h"
#include "report/progress.h"
#include "link/exchange.h"
#include "link/network_lookup.h"
#include "link/serial_link.h"
#include "link/session.h"
#include "ops/control.h"
#include "ops/discovery.h"
#include "ops/files.h"
#include "ops/flash.h"
#include "package/manifest.h"
#include "platform/clock.h"
#include "platform/stop.h"

namespace {

constexpr uint32_t kRestartTimeoutMs = 3000;
constexpr unsigned kRestartTries = 1;
constexpr uint32_t kPingAfterRestartTimeoutMs = 3000;
constexpr unsigned kPingAfterRestartTries = 3;
// Size queries of one row when the connection keeps being lost before its
// header is read.
constexpr int kSizeThenHeaderAttempts = 3;

constexpr int Byte(uint32_t version, int shift) { return static_cast<int>((version >> shift) & 0xFF); }

// Versions compare as signed 32-bit values, as the instrument's own tools do.
bool IsNewer(uint32_t candidate, uint32_t existing) {
    return static_cast<int32_t>(candidate) > static_cast<int32_t>(existing);
}

int DeviceNotResponding(int comPort) {
    LogPrint("ERROR: Quenthora Device Not Responding on Com Port %d.\n", comPort);
    return -1;
}

int ReconnectOverSerial(int comPort) {
    const int port = SearchComPorts(AllowedDeviceCodes, theSession, comPort);
    if (port == 0) return DeviceNotResponding(comPort);
    BeginRequest(theSession, CMD_PING, 0);
    Transmit(theSession, kPingAfterRestartTimeoutMs, kPingAfterRestartTries);
    SetDateTime(theSession);
    return RaiseSerialSpeed(AllowedDeviceCodes, theSession, port) ? 0 : -1;
}

// The boot loader starts the new application only after a restart; the
// instrument then comes back at its initial speed and is found again.
int RestartAndReconnect(int comPort) {
    BeginRequest(theSession, CMD_RESET, 0);
    Transmit(theSession, kRestartTimeoutMs, kRestartTries);
    platform::SleepMs(kRunPauses.afterResetMs);
    CloseLink(theSession);
    if (theSession.linkIsTcp == 0) return ReconnectOverSerial(comPort);
    if (ReconnectAtSameAddress(theSession, AllowedDeviceCodes) < 0) return -1;
    SetDateTime(theSession);
    return 0;
}

// /A: drives the new firmware reports as unusable are formatted right away.
void AutoFormatDrives() {
    if (theSession.formatNeededA) {
        LogPrint("Formatting K70 QSA Disk Drive A\n");
        Format(theSession, kDriveA);
    }
    // Read only now: the reply to drive a:'s format may have changed it.
    if (theSession.formatNeededB) {
        LogPrint("Formatting K70 QSA Disk Drive B\n");
        Format(theSession, kDriveB);
    }
}

int Decide(RowCheck& check, const UpdateChoices& choices, bool newerOrDiffers) {
    check.verdict = choices.force || newerOrDiffers ? ROW_DUE : ROW_CURRENT;
    return check.verdict;
}

int Unreadable(RowCheck& check, const char* query) {
    // The exchange's text may be longer than the reason; it is cut, never overrun.
    std::size_t at = 0;
    for (const char* part : {query, ": ", static_cast<const char*>(theSession.lastError)}) {
        for (; *part != '\0' && at + 1 < sizeof check.reason; ++part) check.reason[at++] = *part;
    }
    check.reason[at] = '\0';
    check.verdict = ROW_UNREADABLE;
    return check.verdict;
}

// A size query that got no valid reply is not an absent file: the row is
// then left alone, so that one lost reply never overwrites what the
// instrument keeps. A refusal is the instrument's answer: it has no such
// file to give a size of. Returns 1 when the instrument answered.
int QuerySize(const PackageEntry& row, RowCheck& check) {
    if (ReadFileSize(theSession, row.name, check.instrumentSize) == FILE_UNANSWERED) {
        Unreadable(check, "QueryFileSize");
        return 0;
    }
    check.present = check.instrumentSize > 0 ? 1 : 0;
    return 1;
}

// The header read names no file: the instrument reads the one its last size
// query named. One that ties that to its connection has forgotten it once
// the connection is lost, so the read is never sent on a new one; the size
// is asked again (on the new connection) before the header is read.
// Fills existing with the copy's header, left 0 when the file is absent (a
// size of 0 or less) or the instrument refuses to read it. Returns 1, or 0
// with the row decided as unreadable when either query brought no answer.
int ReadExistingHeader(const PackageEntry& row, RowCheck& check, uint8_t (&existing)[4]) {
    for (int attempt = 1;; ++attempt) {
        if (!QuerySize(row, check)) return 0;
        if (!check.present) return 1;
        const int header = ReadFileHeaderAnswer(theSession, existing);
        if (header == FILE_ANSWERED || header == FILE_REFUSED) return 1;
        if (header == FILE_UNANSWERED) {
            Unreadable(check, "ReadFileHeader");
            return 0;
        }
        if (attempt == kSizeThenHeaderAttempts) {
            SetLastError(theSession, "Connection Lost at Every Read");
            Unreadable(check, "ReadFileHeader");
            return 0;
        }
        std::memset(existing, 0, sizeof existing);
    }
}

int CheckVersionedFile(const PackageEntry& row, const UpdateChoices& choices, RowCheck& check) {
    if (row.version == 0) {
        check.verdict = ROW_SKIPPED;
        return check.verdict;
    }
    // A header in doubt is not version 0.0.0.0: an older package module
    // would replace a newer one. A header the instrument refuses to read is.
    uint8_t existing[4] = {0, 0, 0, 0};
    if (!ReadExistingHeader(row, check, existing)) return check.verdict;
    check.instrumentVersion = (uint32_t{existing[0]} << 24) | (uint32_t{existing[1]} << 16) |
                              (uint32_t{existing[2]} << 8) | uint32_t{existing[3]};
    return Decide(check, choices, IsNewer(row.version, check.instrumentVersion));
}

int UpdateFirmware(const PackageEntry& row, const UpdateChoices& choices) {
    char description[kDescriptionSize];
    std::snprintf(description, sizeof description, "%-16s %s to %02d.%02d.%02d.%02d", row.name,
                  theSession.appVersionText, Byte(row.version, 24), Byte(row.version, 16),
                  Byte(row.version, 8), Byte(row.version, 0));
    if (!CheckImageFitsFlash(theSession, row.data, row.size)) return -1;
    // The erase already ends the old application: the firmware is being
    // written from here on.
    ShowFirmwareProgress(0, row.size);
    if (!EraseFlash(theSession)) return -1;
    platform::SleepMs(kRunPauses.afterEraseMs);
    if (!ProgramFlash(theSession, row.data, row.size, description)) return -1;
    if (theSession.inApplication == 0 && RestartAndReconnect(choices.comPort) < 0) return -1;
    if (choices.formatUnusable) AutoFormatDrives();
    return 0;
}

int Download(const PackageEntry& row, const char* description) {
    return DownloadFile(theSession, row.name, row.data, row.size, description) ? 0 : -1;
}

int DownloadPlain(const PackageEntry& row) {
    char description[kDescriptionSize];
    std::snprintf(description, sizeof description, "%-16s", row.name);
    return Download(row, description);
}

int DownloadVersionedFile(const PackageEntry& row, uint32_t existingVersion) {
    char description[kDescriptionSize];
    std::snprintf(description, sizeof description,
                  "%-16s V%02d.%02d.%02d.%02d to V%02d.%02d.%02d.%02d", row.name,
                  Byte(existingVersion, 24), Byte(existingVersion, 16), Byte(existingVersion, 8),
                  Byte(existingVersion, 0), Byte(row.version, 24), Byte(row.version, 16),
                  Byte(row.version, 8), Byte(row.version, 0));
    return Download(row, description);
}

int WriteRow(const PackageEntry& row, const RowCheck& check, const UpdateChoices& choices) {
    switch (row.type) {
    case ITEM_FIRMWARE:
        return UpdateFirmware(row, choices);
    case ITEM_VERSIONED:
        return DownloadVersionedFile(row, check.instrumentVersion);
    default:
        return DownloadPlain(row);
    }
}

// Every row written whole counts for the result, whatever made it due.
int WriteDueRow(const PackageEntry& row, const RowCheck& check, const UpdateChoices& choices, UpdateTally& tally) {
    if (WriteRow(row, check, choices) < 0) return -1;
    ++tally.itemsWritten;
    if (row.type == ITEM_FIRMWARE) tally.firmwareWritten = 1;
    return 0;
}

int UpdateRow(const PackageEntry& row, const UpdateChoices& choices, UpdateTally& tally) {
    RowCheck check;
    switch (CheckRow(row, choices, check)) {
    case ROW_DUE:
        return WriteDueRow(row, check, choices, tally);
    case ROW_UNREADABLE:
        LogPrint("ERROR: %s: %s\n", row.name, check.reason);
        // /F writes every row whatever the instrument holds, so the doubt
        // changes nothing; it is how a drive that answers badly is repaired.
        return choices.force ? WriteDueRow(row, check, choices, tally) : -1;
    case ROW_CURRENT:
        if (row.type == ITEM_VERSIONED) {
            const uint32_t v = check.instrumentVersion;
            LogPrint("Existing %s is V%d.%d.%d.%d\n", row.name, Byte(v, 24), Byte(v, 16),
                     Byte(v, 8), Byte(v, 0));
        }
        return 0;
    default:
        if (row.type != ITEM_VERSIONED) LogPrint("Unknown Type %s\n", row.name);
        return 0;
    }
}

}  // namespace

int CheckRow(const PackageEntry& row, const UpdateChoices& choices, RowCheck& check) {
    check = RowCheck{};
    switch (row.type) {
    case ITEM_FIRMWARE:
        check.instrumentVersion = theSession.appVersion;
        return Decide(check, choices, IsNewer(row.version, theSession.appVersion));
    case ITEM_VERSIONED:
        return CheckVersionedFile(row, choices, check);
    case ITEM_ALWAYS:
        return Decide(check, choices, true);
    case ITEM_IF_ABSENT:
        if (!QuerySize(row, check)) return check.verdict;
        return Decide(check, choices, check.present == 0);
    case ITEM_IF_SIZE_DIFFERS:
        if (!QuerySize(row, check)) return check.verdict;
        return Decide(check, choices, check.instrumentSize < 0 ||
                                 static_cast<uint32_t>(check.instrumentSize) != row.size);
    default:
        check.verdict = ROW_SKIPPED;
        return check.verdict;
    }
}

int UpdatePackageTable(const PackageEntry* table, const UpdateChoices& choices, UpdateTally& tally) {
    tally = UpdateTally{};
    int files = 0;
    for (const PackageEntry* row = table; row->type >= 0; ++row) files += row->type != ITEM_FIRMWARE;
    int file = 0;
    for (const PackageEntry* row = table; row->type >= 0; ++row) {
        if (row->type != ITEM_FIRMWARE) ShowFileProgress(++file, files);
        if (UpdateRow(*row, choices, tally) < 0) return -1;
    }
    return 0;
}

int UpdatePackage(const UpdateChoices& choices, UpdateTally& tally) {
    return UpdatePackageTable(PackageManifest, choices, tally);
}

