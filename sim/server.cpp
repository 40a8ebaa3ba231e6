// The instrument's receive-and-answer loop over a pty or a TCP connection.
#include "sim/server.h"

#include <cstdio>

#include "sim/protocol.h"
#include "platform/sim_host.h"

namespace sim {
namespace {

constexpr int kPollMs = 50;                   // how often a stop request is noticed
constexpr int kWriteTimeoutMs = 5000;         // a reply nobody takes is dropped
constexpr uint32_t kSplitPauseMs = 2;         // between the pieces of a split reply
constexpr uint32_t kPaceSliceMs = 5;          // paced replies go out in slices this long
constexpr double kBitsPerByte = 10.0;         // start, 8 data, stop
constexpr uint32_t kBaudAfterSwitch = 115200;
// Pauses the host makes that the run's duration cannot go below.
constexpr double kPauseAfterEraseMs = 1000;
constexpr double kPauseAfterBaudMs = 1500;
constexpr double kPauseAfterResetMs = 10000;
constexpr uint8_t kNoiseBytes[] = {0x00, 0x55, 0xAA, 0xFF, 0x13, 0x80};

bool OverTcp(const Runtime& rt) { return rt.config.useTcp; }

double WireMs(size_t bytes, uint32_t baud) {
    return baud == 0 ? 0.0 : static_cast<double>(bytes) * kBitsPerByte * 1000.0 / baud;
}

int ReplyFd(const Runtime& rt) { return OverTcp(rt) ? rt.connection : rt.master; }

double WireUs(size_t bytes, uint32_t baud) { return WireMs(bytes, baud) * 1000.0; }

// Pacing waits to the microsecond: rounding each wait up to a whole
// millisecond would make every short packet look slower than its wire.
void WaitUntilUs(uint64_t whenUs) { simhost::SleepUntilUs(whenUs); }

void DropConnection(Runtime& rt) {
    simhost::CloseFd(rt.connection);
    rt.connection = -1;
    ClearAssembler(rt.assembler);
}

// Sends at no more than the line's speed.
void SendPaced(Runtime& rt, const std::vector<uint8_t>& bytes, uint32_t baud) {
    size_t perSlice = static_cast<size_t>(baud / kBitsPerByte * kPaceSliceMs / 1000.0);
    if (perSlice == 0) perSlice = 1;
    uint64_t start = simhost::MonotonicUs();
    for (size_t sent = 0; sent < bytes.size(); sent += perSlice) {
        size_t n = std::min(perSlice, bytes.size() - sent);
        // A slice is handed over once its last byte would have left the UART.
        WaitUntilUs(start + static_cast<uint64_t>(WireUs(sent + n, baud)));
        simhost::WriteAll(ReplyFd(rt), bytes.data() + sent, n, kWriteTimeoutMs);
    }
}

void SendSplit(Runtime& rt, const std::vector<uint8_t>& bytes, size_t piece) {
    if (piece == 0) piece = 1;
    for (size_t sent = 0; sent < bytes.size(); sent += piece) {
        size_t n = std::min(piece, bytes.size() - sent);
        if (!simhost::WriteAll(ReplyFd(rt), bytes.data() + sent, n, kWriteTimeoutMs)) return;
        simhost::SleepMs(kSplitPauseMs);
    }
}

void SendReply(Runtime& rt, const std::vector<uint8_t>& bytes, const FaultSpec* fault, uint32_t baud) {
    if (fault != nullptr && fault->kind == FaultKind::Split)
        SendSplit(rt, bytes, static_cast<size_t>(FaultArg(*fault)));
    else if (rt.config.pace && !OverTcp(rt))
        SendPaced(rt, bytes, baud);
    else
        simhost::WriteAll(ReplyFd(rt), bytes.data(), bytes.size(), kWriteTimeoutMs);
}

std::vector<uint8_t> Noise(int count) {
    std::vector<uint8_t> noise;
    if (count > 0) noise.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) noise.push_back(kNoiseBytes[i % sizeof kNoiseBytes]);
    return noise;
}

// Adds what this exchange costs the host at the least.
void CountLowerBound(InstrumentState& s, uint32_t code, bool cleanSuccess, size_t requestBytes,
                     size_t replyBytes, bool overTcp) {
    if (!overTcp) s.lowerBoundMs += WireMs(requestBytes + replyBytes, s.baud);
    if (code == CMD_FLASH_RECORD && s.lastCommand == CMD_ERASE_FLASH && s.lastCommandOk)
        s.lowerBoundMs += kPauseAfterEraseMs;
    if (code == CMD_SET_BAUD && cleanSuccess) s.lowerBoundMs += kPauseAfterBaudMs;
    if (code == CMD_RESET) s.lowerBoundMs += kPauseAfterResetMs;
    s.lastCommand = code;
    s.lastCommandOk = cleanSuccess;
}

void StartReset(Runtime& rt) {
    if (rt.config.exitAfterReset) {
        std::lock_guard<std::mutex> lock(rt.mutex);
        ApplyReset(rt.state, rt.config);
        rt.finished = true;
        return;
    }
    // The instrument's network stack restarts with it; its service may
    // take a while longer to listen again.
    if (OverTcp(rt)) DropConnection(rt);
    if (OverTcp(rt) && rt.config.networkDownMs > 0) {
        simhost::CloseFd(rt.listener);
        rt.listener = -1;
        rt.networkBackMs = simhost::MonotonicMs() + rt.config.networkDownMs;
    }
    rt.resetting = true;
    rt.resetEndsMs = simhost::MonotonicMs() + rt.config.resetSilenceMs;
}

void FinishReset(Runtime& rt) {
    rt.resetting = false;
    ClearAssembler(rt.assembler);
    std::lock_guard<std::mutex> lock(rt.mutex);
    ApplyReset(rt.state, rt.config);
}

void NoteOnTimeline(Runtime& rt, const TimelineEvent& event) {
    std::lock_guard<std::mutex> lock(rt.mutex);
    rt.state.timeline.push_back(event);
    uint64_t& us = rt.state.timeline.back().us;
    us = us > rt.startUs ? us - rt.startUs : 0;
}

void NoteUnheard(Runtime& rt, size_t count) {
    NoteOnTimeline(rt, {simhost::MonotonicUs(), TimelineKind::Unheard, 0, 0, nullptr, count});
}

void HandleRequest(Runtime& rt, const WireRequest& request) {
    uint32_t code = request.commandWord >> 16;
    NoteOnTimeline(rt, {request.firstByteUs, TimelineKind::Request, code, 0, nullptr, 0});
    FaultSpec fault;
    bool faulty = NextFault(rt.faults, code, request.payload, OverTcp(rt), &fault);
    CommandResult result;
    std::vector<uint8_t> reply;
    uint32_t baud = 0;
    {
        std::lock_guard<std::mutex> lock(rt.mutex);
        InstrumentState& s = rt.state;
        baud = s.baud;
        if (faulty && FaultSkipsExecution(fault.kind)) {
            char line[96];
            std::snprintf(line, sizeof line, "%s len=%zu", CommandName(code), request.payload.size());
            s.requests.push_back(line);
            result.status = fault.kind == FaultKind::Status ? static_cast<uint32_t>(FaultArg(fault)) : 0;
        } else {
            result = ExecuteRequest(s, request);
        }
        if (faulty) s.requests.back() += std::string(" fault=") + FaultName(fault.kind);
        bool replies = !faulty || (fault.kind != FaultKind::Silent && fault.kind != FaultKind::Close);
        uint32_t named = rt.config.fixedReplyCode ? rt.config.replyCode : code;
        if (replies) reply = EncodeReply(s.order, named, result.status, StatusWord(s), result.payload);
        bool clean = !faulty && result.status == STATUS_DONE;
        CountLowerBound(s, code, clean, request.wireBytes, reply.size(), OverTcp(rt));
    }
    if (faulty && fault.kind == FaultKind::HeaderChecksum) BreakHeaderChecksum(reply);
    if (faulty && fault.kind == FaultKind::PayloadChecksum) BreakPayloadChecksum(reply, rt.state.order);
    if (faulty && fault.kind == FaultKind::Garbage) {
        std::vector<uint8_t> noise = Noise(FaultArg(fault));
        reply.insert(reply.begin(), noise.begin(), noise.end());
    }
    if (faulty && fault.kind == FaultKind::Close && OverTcp(rt)) DropConnection(rt);
    if (!reply.empty()) {
        // A real instrument cannot start answering before the request is in.
        if (rt.config.pace && !OverTcp(rt))
            WaitUntilUs(request.firstByteUs + static_cast<uint64_t>(WireUs(request.wireBytes, baud)));
        if (rt.config.replyHoldMs > 0) simhost::SleepMs(rt.config.replyHoldMs);
        if (faulty && fault.kind == FaultKind::Delay) simhost::SleepMs(static_cast<uint32_t>(FaultArg(fault)));
        NoteOnTimeline(rt, {simhost::MonotonicUs(), TimelineKind::Reply, code, result.status,
                            faulty ? FaultName(fault.kind) : nullptr, 0});
        // The hang-up follows the reply on the wire: an updater that has
        // read the reply can already see the connection closed, as it could
        // after any idle time.
        if (faulty && fault.kind == FaultKind::Hangup && OverTcp(rt)) simhost::HoldTcpSendsUntilClose(rt.connection);
        SendReply(rt, reply, faulty ? &fault : nullptr, baud);
    }
    // An instrument that closes an idle connection once it has answered.
    if (faulty && fault.kind == FaultKind::Hangup && OverTcp(rt)) DropConnection(rt);
    if (result.after == AfterReply::SwitchTo115200 && !OverTcp(rt)) {
        std::lock_guard<std::mutex> lock(rt.mutex);
        rt.state.baud = kBaudAfterSwitch;
    }
    if (result.after == AfterReply::Reset) StartReset(rt);
}

// Bytes that reach the instrument's UART at another speed are noise to it.
bool HeardAtOwnSpeed(Runtime& rt, size_t count) {
    if (OverTcp(rt)) return true;
    uint32_t peer = simhost::PtyPeerBaud(rt.master);
    if (peer == rt.state.baud) return true;
    NoteUnheard(rt, count);
    std::lock_guard<std::mutex> lock(rt.mutex);
    rt.state.ignoredBytes += count;
    ClearAssembler(rt.assembler);
    return false;
}

void ForgetTransfer(Runtime& rt) {
    std::lock_guard<std::mutex> lock(rt.mutex);
    rt.state.staging.clear();
    rt.state.readName.clear();
    // The appending instrument holds nothing of an earlier connection, not
    // even the file it last stored: a commit must come with its chunks.
    if (rt.config.appendChunks) rt.state.lastCommitValid = false;
}

// Waits for and reads the next bytes; the count, or 0 when none arrived.
// The network service back after a reset: connections are accepted again
// on the port it had.
void ListenAgainWhenBack(Runtime& rt, uint64_t now) {
    if (!OverTcp(rt) || rt.listener >= 0 || now < rt.networkBackMs) return;
    uint16_t port = 0;
    rt.listener = simhost::TcpListenLoopback(rt.tcpPort, &port);
}

long ReadSome(Runtime& rt, uint8_t* buffer, size_t size) {
    if (OverTcp(rt) && rt.connection < 0 && rt.listener < 0) {
        simhost::SleepMs(kPollMs);
        return 0;
    }
    if (OverTcp(rt) && rt.connection < 0) {
        if (rt.resetting || simhost::WaitReadable(rt.listener, kPollMs) <= 0) {
            if (rt.resetting) simhost::SleepMs(kPollMs);
            return 0;
        }
        rt.connection = simhost::TcpAccept(rt.listener);
        if (rt.connection >= 0 && (rt.config.forgetOnConnect || rt.config.appendChunks)) ForgetTransfer(rt);
        return 0;
    }
    int fd = ReplyFd(rt);
    if (simhost::WaitReadable(fd, kPollMs) <= 0) return 0;
    long n = simhost::ReadAvailable(fd, buffer, size);
    if (OverTcp(rt) && (n == 0 || n == -2)) DropConnection(rt);
    // A pty master reports an error while the slave side is being reopened.
    if (!OverTcp(rt) && n == -2) simhost::SleepMs(kPollMs);
    return n > 0 ? n : 0;
}

bool IdleTooLong(const Runtime& rt, uint64_t now) {
    uint64_t idleMs = uint64_t{rt.config.idleExitSeconds} * 1000u;
    return idleMs > 0 && now - rt.lastActivityMs >= idleMs;
}

}  // namespace

bool OpenTransport(Runtime& rt, std::string* error) {
    if (rt.config.pace) simhost::UseFineTimers();
    if (OverTcp(rt)) {
        rt.listener = simhost::TcpListenLoopback(rt.config.tcpPort, &rt.tcpPort);
        if (rt.listener < 0) *error = "cannot listen on 127.0.0.1:" + std::to_string(rt.config.tcpPort);
        return rt.listener >= 0;
    }
    if (!simhost::PtyCreate(rt.config.initialBaud, &rt.master, &rt.slaveHold, &rt.ptyPath)) {
        *error = "cannot create a pseudo-terminal";
        return false;
    }
    return true;
}

void CloseTransport(Runtime& rt) {
    simhost::CloseFd(rt.connection);
    simhost::CloseFd(rt.listener);
    simhost::CloseFd(rt.slaveHold);
    simhost::CloseFd(rt.master);
    rt.connection = rt.listener = rt.slaveHold = rt.master = -1;
}

void Serve(Runtime& rt) {
    uint8_t buffer[4096];
    rt.lastActivityMs = simhost::MonotonicMs();
    rt.startUs = simhost::MonotonicUs();
    while (!rt.stopRequested && !rt.finished) {
        uint64_t now = simhost::MonotonicMs();
        if (rt.resetting && now >= rt.resetEndsMs) FinishReset(rt);
        ListenAgainWhenBack(rt, now);
        if (IdleTooLong(rt, now)) break;
        long n = ReadSome(rt, buffer, sizeof buffer);
        if (n > 0 && rt.resetting) NoteUnheard(rt, static_cast<size_t>(n));
        if (n <= 0 || rt.resetting) continue;
        if (!HeardAtOwnSpeed(rt, static_cast<size_t>(n))) continue;
        rt.lastActivityMs = simhost::MonotonicMs();
        FeedBytes(rt.assembler, buffer, static_cast<size_t>(n), simhost::MonotonicUs());
        WireRequest request;
        while (!rt.finished && !rt.resetting && TakeRequest(rt.assembler, request)) HandleRequest(rt, request);
    }
    rt.finished = true;
}

}  // namespace sim
