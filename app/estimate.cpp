#include "app/estimate.h"

#include "link/packet.h"
#include "ops/control.h"
#include "ops/files.h"
#include "ops/pauses.h"
#include "ops/srec.h"
#include "package/manifest.h"
#include "package/planner.h"

namespace {

constexpr uint64_t kBaud = 115200;
constexpr uint64_t kBitsPerByte = 10;  // start, eight data bits, stop
constexpr uint64_t kMsPerSecond = 1000;
constexpr uint64_t kMsPerMinute = 60000;
constexpr uint32_t kWordSize = 4;

uint64_t WireMs(uint64_t bytes) { return bytes * kBitsPerByte * kMsPerSecond / kBaud; }

// One request with this payload and its reply without one.
uint64_t ExchangeBytes(uint64_t payload) { return kHeaderSize + payload + kHeaderSize; }

int CountRecord(const SrecRecord& record, uint32_t, void* context) {
    if (record.type == '3') *static_cast<uint64_t*>(context) += ExchangeBytes(kWordSize + record.dataLength);
    return 1;
}

uint64_t FirmwareBytes(const PackageEntry& row) {
    uint64_t bytes = 0;
    WalkSrecImage(row.data, row.size, CountRecord, &bytes);
    return bytes;
}

uint64_t FileBytes(const PackageEntry& row) {
    const uint64_t chunks = (uint64_t{row.size} + kWriteChunkSize - 1) / kWriteChunkSize;
    uint64_t nameLength = 0;
    while (row.name[nameLength] != '\0') ++nameLength;
    return chunks * ExchangeBytes(kWordSize) + row.size + ExchangeBytes(kWordSize + nameLength);
}

}  // namespace

uint64_t RowUpdateMs(const PackageEntry& row) {
    if (row.type == ITEM_FIRMWARE) return kRunPauses.afterEraseMs + WireMs(FirmwareBytes(row));
    return WireMs(FileBytes(row));
}

uint64_t FixedUpdateMs(bool serialLink, bool firmwareFromBootLoader) {
    uint64_t ms = kRunPauses.afterResetMs;
    if (serialLink) ms += kRunPauses.afterBaudSwitchMs;
    if (firmwareFromBootLoader) ms += kRunPauses.afterResetMs;
    return ms;
}

int EstimateMinutes(uint64_t milliseconds) {
    const uint64_t minutes = (milliseconds + kMsPerMinute - 1) / kMsPerMinute;
    return minutes < 1 ? 1 : static_cast<int>(minutes);
}
