#include "app/estimate.h"

#include "link/exchange.h"
#include "link/packet.h"
#include "ops/control.h"
#include "ops/files.h"
#include "ops/adapter_hold.h"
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
constexpr uint32_t kFileHeaderSize = 4;  // the version word at the start of a module
// After the speed switch the port is searched again: the instrument, now at
// 115200, does not answer the probes at 38400 and 57600 (two tries each,
// 100 ms and the pause after each).
constexpr uint64_t kUnheardProbes = 4;
constexpr uint64_t kProbeTimeoutMs = 100;
constexpr uint64_t kSearchAfterSwitchMs = kUnheardProbes * (kProbeTimeoutMs + uint64_t{kRetryPauseMs});

// Beyond the wire, each exchange costs both sides' turn around; over the
// tens of thousands of flash records that is half a minute that the wire
// time alone leaves out. An adapter that holds replies back adds its hold
// to each of them.
uint64_t LoadMs(const LineLoad& load, uint64_t heldUsPerExchange) {
    const uint64_t wireUs = load.bytes * kBitsPerByte * kUsPerSecond / kBaud;
    return (wireUs + load.exchanges * (kHealthyTurnaroundUs + heldUsPerExchange)) / kUsPerMs;
}

// One request with this payload and its reply with that one.
void AddExchange(LineLoad& load, uint64_t requestPayload, uint64_t replyPayload = 0) {
    load.bytes += kHeaderSize + requestPayload + kHeaderSize + replyPayload;
    ++load.exchanges;
}

// The name goes on the line without its terminator.
uint64_t NameLength(const PackageEntry& row) {
    uint64_t length = 0;
    while (length < sizeof row.name && row.name[length] != '\0') ++length;
    return length;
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
    const uint64_t nameLength = NameLength(row);
    LineLoad load;
    AddExchange(load, nameLength, kWordSize);
    const uint64_t chunks = (uint64_t{row.size} + kWriteChunkSize - 1) / kWriteChunkSize;
    for (uint64_t chunk = 0; chunk < chunks; ++chunk) AddExchange(load, kWordSize);
    load.bytes += row.size;
    AddExchange(load, kWordSize + nameLength);
    return load;
}

}  // namespace

uint64_t RowUpdateMs(const PackageEntry& row, uint64_t heldUsPerExchange) {
    if (row.type == ITEM_FIRMWARE) return kRunPauses.afterEraseMs + LoadMs(FirmwareLoad(row), heldUsPerExchange);
    return LoadMs(FileLoad(row), heldUsPerExchange);
}

LineLoad RowCheckLoad(const PackageEntry& row, bool present) {
    LineLoad load;
    switch (row.type) {
    case ITEM_VERSIONED:
        if (row.version == 0) break;  // skipped unasked
        AddExchange(load, NameLength(row), kWordSize);
        if (present) AddExchange(load, uint64_t{2} * kWordSize, kFileHeaderSize);  // offset and length; the header
        break;
    case ITEM_IF_ABSENT:
    case ITEM_IF_SIZE_DIFFERS:
        AddExchange(load, NameLength(row), kWordSize);
        break;
    default:
        break;
    }
    return load;
}

uint64_t FixedUpdateMs(bool serialLink, bool firmwareFromBootLoader) {
    uint64_t ms = kRunPauses.afterResetMs;
    if (serialLink) ms += kRunPauses.afterBaudSwitchMs + kSearchAfterSwitchMs;
    if (firmwareFromBootLoader) ms += kRunPauses.afterResetMs;
    return ms;
}
