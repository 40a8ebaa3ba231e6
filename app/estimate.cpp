#include "app/estimate.h"

#include "link/exchange.h"
#include "link/packet.h"
#include "ops/control.h"
#include "ops/files.h"
#include "ops/flash.h"
#include "ops/pauses.h"
#include "ops/srec.h"
#include "package/manifest.h"
#include "package/planner.h"

namespace {

constexpr uint64_t kBaud = 115200;
constexpr uint64_t kBitsPerByte = 10;  // start, eight data bits, stop
constexpr uint64_t kUsPerSecond = 1000000;
constexpr uint64_t kUsPerMs = 1000;
constexpr uint32_t kWordSize = 4;
// After the speed switch the port is searched again: the instrument, now at
// 115200, does not answer the probes at 38400 and 57600 (two tries each,
// 100 ms and the pause after each).
constexpr uint64_t kUnheardProbes = 4;
constexpr uint64_t kProbeTimeoutMs = 100;
constexpr uint64_t kSearchAfterSwitchMs = kUnheardProbes * (kProbeTimeoutMs + uint64_t{kRetryPauseMs});

// What a row puts on the line: bytes both ways and the exchanges they take.
struct LineLoad {
    uint64_t bytes = 0;
    uint64_t exchanges = 0;
};

// Beyond the wire, each exchange costs both sides' turn around; over the
// tens of thousands of flash records that is half a minute that the wire
// time alone leaves out.
uint64_t LoadMs(const LineLoad& load) {
    const uint64_t wireUs = load.bytes * kBitsPerByte * kUsPerSecond / kBaud;
    return (wireUs + load.exchanges * kHealthyTurnaroundUs) / kUsPerMs;
}

// One request with this payload and its reply with that one.
void AddExchange(LineLoad& load, uint64_t requestPayload, uint64_t replyPayload = 0) {
    load.bytes += kHeaderSize + requestPayload + kHeaderSize + replyPayload;
    ++load.exchanges;
}

int CountRecord(const SrecRecord& record, uint32_t, void* context) {
    if (record.type == '3') AddExchange(*static_cast<LineLoad*>(context), kWordSize + record.dataLength);
    return 1;
}

LineLoad FirmwareLoad(const PackageEntry& row) {
    LineLoad load;
    WalkSrecImage(row.data, row.size, CountRecord, &load);
    return load;
}

// The size query, the chunks, each with its offset, and the commit naming
// the file.
LineLoad FileLoad(const PackageEntry& row) {
    uint64_t nameLength = 0;
    while (row.name[nameLength] != '\0') ++nameLength;
    LineLoad load;
    AddExchange(load, nameLength, kWordSize);
    const uint64_t chunks = (uint64_t{row.size} + kWriteChunkSize - 1) / kWriteChunkSize;
    for (uint64_t chunk = 0; chunk < chunks; ++chunk) AddExchange(load, kWordSize);
    load.bytes += row.size;
    AddExchange(load, kWordSize + nameLength);
    return load;
}

}  // namespace

uint64_t RowUpdateMs(const PackageEntry& row) {
    if (row.type == ITEM_FIRMWARE) return kRunPauses.afterEraseMs + LoadMs(FirmwareLoad(row));
    return LoadMs(FileLoad(row));
}

uint64_t FixedUpdateMs(bool serialLink, bool firmwareFromBootLoader) {
    uint64_t ms = kRunPauses.afterResetMs;
    if (serialLink) ms += kRunPauses.afterBaudSwitchMs + kSearchAfterSwitchMs;
    if (firmwareFromBootLoader) ms += kRunPauses.afterResetMs;
    return ms;
}
