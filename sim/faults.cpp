#include "sim/faults.h"

#include <cstdlib>
#include <iterator>

#include "sim/protocol.h"

namespace sim {
namespace {

struct KindRow {
    FaultKind kind;
    const char* name;
    int defaultArg;
};
constexpr KindRow kKinds[] = {
    {FaultKind::Status, "status", static_cast<int>(STATUS_COMMAND)},
    {FaultKind::Silent, "silent", 0},
    {FaultKind::HeaderChecksum, "hcs", 0},
    {FaultKind::PayloadChecksum, "pcs", 0},
    {FaultKind::Garbage, "garbage", 8},   // bytes of noise
    {FaultKind::Split, "split", 5},       // bytes per piece
    {FaultKind::Close, "close", 0},
    {FaultKind::Delay, "delay", 1000},    // milliseconds
    {FaultKind::Hangup, "hangup", 0},
};

// Requests the host sends with a single try: a random fault there would end
// the run instead of testing its retries. The speed change has its tries, and
// a damaged reply to it (the switch made, the acknowledgement lost) is one of
// the faults the host must recover from.
bool SentOnce(uint32_t command, const std::vector<uint8_t>& payload) {
    if (command == CMD_RESET || command == CMD_FORMAT) return true;
    bool wholeFlashErase = command == CMD_ERASE_FLASH && payload.size() == 4 &&
                           payload[0] == 0 && payload[1] == 0 && payload[2] == 0 && payload[3] == 0;
    return wholeFlashErase;
}

FaultKind RandomKind(std::mt19937& random, bool overTcp) {
    static constexpr FaultKind serialKinds[] = {FaultKind::Silent, FaultKind::Status,
                                                FaultKind::HeaderChecksum, FaultKind::PayloadChecksum,
                                                FaultKind::Delay, FaultKind::Garbage};
    // Over TCP there is no resynchronisation on the start byte, so noise
    // before a reply would spoil the next replies as well. A dropped
    // connection is one of its faults instead: the host connects again, and
    // an instrument that forgets its transfer with the connection
    // (--forget-on-connect) must then get the whole file again.
    static constexpr FaultKind tcpKinds[] = {FaultKind::Silent, FaultKind::Status, FaultKind::HeaderChecksum,
                                             FaultKind::PayloadChecksum, FaultKind::Delay, FaultKind::Close};
    const FaultKind* kinds = overTcp ? tcpKinds : serialKinds;
    size_t count = overTcp ? std::size(tcpKinds) : std::size(serialKinds);
    return kinds[std::uniform_int_distribution<size_t>(0, count - 1)(random)];
}

// How long the host waits for the reply to each request that a random late
// reply may hit. A random delay answers just after that, while the retry
// waits: the late reply must be taken for the retry's, and the retry's own
// reply, which follows, for nobody's. Requests whose wait the host varies
// (the discovery ping, the commit) or that switch the line (the speed
// change) are spared; the erase would cost half a minute.
struct HostWait {
    uint32_t command;
    int timeoutMs;
};
constexpr HostWait kHostWaits[] = {
    {CMD_WHO_ARE_YOU, 3000}, {CMD_FLASH_RECORD, 5000}, {CMD_FILE_WRITE, 3000},    {CMD_FILE_SIZE, 3000},
    {CMD_FILE_READ, 5000},   {CMD_SET_DATE_TIME, 3000}, {CMD_UPDATE_STATE, 3000}, {CMD_READ_OPT_MEM, 3000},
    {CMD_WRITE_OPT_MEM, 3000},
};
constexpr int kLateAfterTimeoutMs = 300;

// The delay of a random late reply to this command; 0 when it has none.
int RandomDelayMs(uint32_t command) {
    for (const HostWait& w : kHostWaits)
        if (w.command == command) return w.timeoutMs + kLateAfterTimeoutMs;
    return 0;
}

bool ParseInt(const std::string& text, long low, long high, long* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || v < low || v > high) return false;
    *value = v;
    return true;
}

}  // namespace

const char* FaultName(FaultKind kind) {
    for (const KindRow& row : kKinds)
        if (row.kind == kind) return row.name;
    return "?";
}

int FaultArg(const FaultSpec& fault) {
    if (fault.arg >= 0) return fault.arg;
    for (const KindRow& row : kKinds)
        if (row.kind == fault.kind) return row.defaultArg;
    return 0;
}

bool FaultSkipsExecution(FaultKind kind) {
    return kind == FaultKind::Status || kind == FaultKind::Silent || kind == FaultKind::Close;
}

void InitFaults(FaultSchedule& schedule, const SimConfig& config) {
    schedule = FaultSchedule{};  // NOLINT(cert-msc32-c,cert-msc51-cpp): seeded from --seed below
    schedule.chosen = config.faults;
    schedule.random.seed(config.faultSeed);
    schedule.rate = config.faultRate;
}

bool NextFault(FaultSchedule& schedule, uint32_t command, const std::vector<uint8_t>& payload,
               bool overTcp, FaultSpec* fault) {
    int occurrence = ++schedule.seen[command];
    for (const FaultSpec& setup : schedule.chosen)
        if (setup.command == command && setup.occurrence == occurrence) {
            *fault = setup;
            schedule.previousFaulted = true;
            return true;
        }
    bool eligible = schedule.rate > 0 && !schedule.previousFaulted && !SentOnce(command, payload);
    schedule.previousFaulted = false;
    if (!eligible) return false;
    if (std::uniform_real_distribution<double>(0.0, 1.0)(schedule.random) >= schedule.rate) return false;
    fault->command = command;
    fault->occurrence = occurrence;
    fault->kind = RandomKind(schedule.random, overTcp);
    fault->arg = fault->kind == FaultKind::Status ? static_cast<int>(STATUS_CHECKSUM) : -1;
    if (fault->kind == FaultKind::Delay) {
        fault->arg = RandomDelayMs(command);
        if (fault->arg == 0) fault->kind = FaultKind::Silent;
    }
    schedule.previousFaulted = true;
    return true;
}

bool ParseFault(const std::string& text, FaultSpec* fault, std::string* error) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t colon = text.find(':', start);
        parts.push_back(text.substr(start, colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    *error = "bad fault '" + text + "' (want CMD:N:KIND[:ARG])";
    if (parts.size() < 3 || parts.size() > 4) return false;
    FaultSpec setup;
    if (!CommandByName(parts[0], &setup.command)) {
        *error = "unknown command in fault: " + parts[0];
        return false;
    }
    long n = 0;
    if (!ParseInt(parts[1], 1, 1000000000L, &n)) return false;
    setup.occurrence = static_cast<int>(n);
    bool known = false;
    for (const KindRow& row : kKinds)
        if (parts[2] == row.name) {
            setup.kind = row.kind;
            known = true;
        }
    if (!known) {
        *error = "unknown fault kind: " + parts[2];
        return false;
    }
    if (parts.size() == 4) {
        long arg = 0;
        if (!ParseInt(parts[3], 0, 600000, &arg)) return false;
        if (setup.kind == FaultKind::Status && (arg < 1 || arg > 255)) return false;
        setup.arg = static_cast<int>(arg);
    }
    *fault = setup;
    error->clear();
    return true;
}

}  // namespace sim
