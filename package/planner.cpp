#include "package/planner.h"

#include <cstdint>
#include <cstdio>

#include "app/console.h"
#include "app/run_flags.h"
#include "link/exchange.h"
#include "link/serial_link.h"
#include "link/session.h"
#include "ops/control.h"
#include "ops/discovery.h"
#include "ops/files.h"
#include "ops/flash.h"
#include "package/manifest.h"
#include "platform/clock.h"

namespace {

constexpr uint32_t kAfterErasePauseMs = 1000;
constexpr uint32_t kRestartTimeoutMs = 3000;
constexpr unsigned kRestartTries = 1;
constexpr uint32_t kPingAfterRestartTimeoutMs = 3000;
constexpr unsigned kPingAfterRestartTries = 3;

constexpr int Byte(uint32_t version, int shift) { return static_cast<int>((version >> shift) & 0xFF); }

// Versions compare as signed 32-bit values, as the instrument's own tools do.
bool IsNewer(uint32_t candidate, uint32_t existing) {
    return static_cast<int32_t>(candidate) > static_cast<int32_t>(existing);
}

int DeviceNotResponding() {
    LogPrint("ERROR: Quenthora Device Not Responding on Com Port %d.\n", comPortFound);
    return -1;
}

// The boot loader starts the new application only after a restart; the
// instrument then comes back at its initial speed and is found again.
int RestartAndReconnect() {
    BeginRequest(theSession, CMD_RESET, 0);
    Transmit(theSession, kRestartTimeoutMs, kRestartTries);
    platform::SleepMs(kResetPauseMs);
    CloseLink(theSession);
    if (SearchComPorts(AllowedDeviceCodes, theSession, comPortFound) == 0) return DeviceNotResponding();
    BeginRequest(theSession, CMD_PING, 0);
    Transmit(theSession, kPingAfterRestartTimeoutMs, kPingAfterRestartTries);
    SetDateTime(theSession);
    if (theSession.linkIsTcp == 0 && ChangeBaudRate(theSession) == 1) {
        ConsolePrint("Baud Rate Changed to 115200\n");
        CloseLink(theSession);
        if (SearchComPorts(AllowedDeviceCodes, theSession, comPortFound) == 0) return DeviceNotResponding();
    }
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

int UpdateFirmware(const PackageEntry& row) {
    if (!forceUpdate && !IsNewer(row.version, theSession.appVersion)) return 0;
    char description[kDescriptionSize];
    std::snprintf(description, sizeof description, "%-16s %s to %02d.%02d.%02d.%02d", row.name,
                  theSession.appVersionText, Byte(row.version, 24), Byte(row.version, 16),
                  Byte(row.version, 8), Byte(row.version, 0));
    if (!EraseFlash(theSession)) return -1;
    platform::SleepMs(kAfterErasePauseMs);
    if (!ProgramFlash(theSession, row.data, row.size, description)) return -1;
    if (theSession.inApplication == 0 && RestartAndReconnect() < 0) return -1;
    if (autoFormat) AutoFormatDrives();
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

int UpdateVersionedFile(const PackageEntry& row) {
    if (row.version == 0) return 0;
    uint8_t existing[4] = {0, 0, 0, 0};
    if (QueryFileSize(theSession, row.name) != 0) ReadFileHeader(theSession, existing);
    const uint32_t existingVersion = (uint32_t{existing[0]} << 24) | (uint32_t{existing[1]} << 16) |
                                     (uint32_t{existing[2]} << 8) | uint32_t{existing[3]};
    if (!forceUpdate && !IsNewer(row.version, existingVersion)) {
        LogPrint("Existing %s is V%d.%d.%d.%d\n", row.name, existing[0], existing[1], existing[2],
                 existing[3]);
        return 0;
    }
    char description[kDescriptionSize];
    std::snprintf(description, sizeof description,
                  "%-16s V%02d.%02d.%02d.%02d to V%02d.%02d.%02d.%02d", row.name, existing[0],
                  existing[1], existing[2], existing[3], Byte(row.version, 24),
                  Byte(row.version, 16), Byte(row.version, 8), Byte(row.version, 0));
    return Download(row, description);
}

int UpdateIfAbsent(const PackageEntry& row) {
    const int32_t size = QueryFileSize(theSession, row.name);
    if (!forceUpdate && size > 0) return 0;
    return DownloadPlain(row);
}

int UpdateIfSizeDiffers(const PackageEntry& row) {
    const int32_t size = QueryFileSize(theSession, row.name);
    if (!forceUpdate && size >= 0 && static_cast<uint32_t>(size) == row.size) return 0;
    return DownloadPlain(row);
}

int UpdateRow(const PackageEntry& row) {
    switch (row.type) {
    case ITEM_FIRMWARE:
        return UpdateFirmware(row);
    case ITEM_VERSIONED:
        return UpdateVersionedFile(row);
    case ITEM_ALWAYS:
        return DownloadPlain(row);
    case ITEM_IF_ABSENT:
        return UpdateIfAbsent(row);
    case ITEM_IF_SIZE_DIFFERS:
        return UpdateIfSizeDiffers(row);
    default:
        LogPrint("Unknown Type %s\n", row.name);
        return 0;
    }
}

}  // namespace

int UpdatePackageTable(const PackageEntry* table) {
    for (const PackageEntry* row = table; row->type >= 0; ++row) {
        if (UpdateRow(*row) < 0) return -1;
    }
    return 0;
}

int UpdatePackage() { return UpdatePackageTable(PackageManifest); }
