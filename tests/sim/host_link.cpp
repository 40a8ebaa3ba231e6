/*
 * Host side of the simulator tests: requests are encoded with the raw peer's packet code and sent
 * over whichever handle is open, serial taking precedence over the socket. Exchange writes one
 * request, then calls ReadMore and ParseReply in turn until a whole reply parses or the deadline
 * passes. CloseHost clears both handles and is called before every open and by the destructor, so
 * a link holds at most one connection at a time.
 */
#include "tests/sim/host_link.h"

#include <chrono>
#include <cstdlib>

#include "tests/support/raw_peer.h"

namespace simtest {
namespace {

// One read attempt waits this long: it is the serial read's total timeout and the socket wait
// (passed times 1000).
constexpr int kPollSliceMs = 20;

// Steady clock, so Exchange's deadline is not moved by wall-clock changes.
uint64_t NowMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// Appends whatever arrives within one poll slice.
void ReadMore(HostLink& link, Bytes& into) {
    uint8_t buffer[4096];
    if (link.serial != platform::kInvalidSerial) {
        uint32_t got = 0;
        platform::SerialRead(link.serial, buffer, sizeof buffer, &got);
        into.insert(into.end(), buffer, buffer + got);
        return;
    }
    // No data, a timeout or an error all return with nothing appended; Exchange then tries again
    // until its deadline.
    if (platform::SocketWaitReadable(link.socket, kPollSliceMs * 1000) <= 0) return;
    int n = platform::SocketRecv(link.socket, buffer, sizeof buffer);
    if (n > 0) into.insert(into.end(), buffer, buffer + n);
}

// The first whole reply in bytes, after whatever noise precedes its start
// byte; its byte order is read off its marker.
bool ParseReply(const Bytes& bytes, Reply* reply) {
    // Bytes before the first start byte are skipped and counted as noise; fewer than 32 bytes from
    // there is not yet a whole header.
    size_t start = 0;
    while (start < bytes.size() && bytes[start] != 0x7E) ++start;
    if (bytes.size() < start + 32) return false;
    // The marker's first byte tells the order: 0x04 means big-endian, as in a big-endian request's
    // bytes.
    const bool big = bytes[start + 4] == 0x04;
    rawpeer::WirePacket packet;
    if (!rawpeer::DecodePacket(bytes.data() + start, bytes.size() - start, big, packet) || packet.length < 0)
        return false;
    reply->bigEndian = big;
    reply->noiseBefore = start;
    reply->statusWord = packet.statusWord;
    reply->commandWord = packet.commandWord;
    reply->payload = std::move(packet.payload);
    reply->checksumsHold = packet.checksumsHold;
    return true;
}

}  // namespace

Bytes Word(uint32_t v, bool big) {
    Bytes w(4);
    rawpeer::PutWord(w.data(), v, big);
    return w;
}

uint32_t ReadWordAt(const Bytes& b, size_t at, bool big) { return rawpeer::GetWord(b.data() + at, big); }

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The first argument is taken by value, so the caller's bytes are never changed.
Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

HostLink::~HostLink() { CloseHost(*this); }

bool OpenSerial(HostLink& link, const std::string& ptyPath, uint32_t baud) {
    CloseHost(link);
    // Port 8 is reached through QSA_COM8, which is set to the pty path just before the open.
    setenv("QSA_COM8", ptyPath.c_str(), 1);
    link.serial = platform::SerialOpen(8);
    if (link.serial == platform::kInvalidSerial) return false;
    // These timeouts make each read return within one poll slice, so ReadMore never blocks past
    // it.
    platform::SerialTimeouts t;
    t.readInterval = platform::kMaxDword;
    t.readTotalMultiplier = platform::kMaxDword;
    t.readTotalConstant = kPollSliceMs;
    return platform::SerialSetTimeouts(link.serial, t) && SetSpeed(link, baud);
}

bool SetSpeed(HostLink& link, uint32_t baud) {
    platform::SerialState state;
    // Read, change and write back the state, so only the speed changes.
    if (!platform::SerialGetState(link.serial, state)) return false;
    state.baudRate = baud;
    return platform::SerialSetState(link.serial, state);
}

bool OpenTcp(HostLink& link, uint16_t port) {
    CloseHost(link);
    link.socket = platform::SocketCreateTcp();
    platform::SockAddrIn address;
    address.family = platform::kAfInet;
    address.port = platform::Htons(port);
    address.address = platform::InetAddr("127.0.0.1");
    // A socket that fails to connect stays in the link; CloseHost releases it later.
    return link.socket != platform::kInvalidSocket && platform::SocketConnect(link.socket, address) == 0;
}

void CloseHost(HostLink& link) {
    if (link.serial != platform::kInvalidSerial) platform::SerialClose(link.serial);
    if (link.socket != platform::kInvalidSocket) platform::SocketClose(link.socket);
    // Both handles are reset, so a second close or the destructor does nothing.
    link.serial = platform::kInvalidSerial;
    link.socket = platform::kInvalidSocket;
}

bool Exchange(HostLink& link, uint32_t code, const Bytes& payload, Reply* reply, int timeoutMs) {
    Bytes request = rawpeer::BuildRequest(code, payload, link.bigEndian);
    if (link.serial != platform::kInvalidSerial) {
        uint32_t written = 0;
        // Purging drops stale bytes, such as a late reply to an earlier request, that would
        // otherwise be parsed as this reply.
        platform::SerialPurge(link.serial);
        if (!platform::SerialWrite(link.serial, request.data(), static_cast<uint32_t>(request.size()), &written))
            return false;
    } else if (platform::SocketSend(link.socket, request.data(), static_cast<int>(request.size())) < 0) {
        return false;
    }
    Bytes received;
    uint64_t deadline = NowMs() + static_cast<uint64_t>(timeoutMs);
    // Each pass waits up to one slice, so a 400 ms wait with nothing arriving makes about 20 reads
    // and may overshoot by up to 20 ms.
    while (NowMs() < deadline) {
        ReadMore(link, received);
        if (ParseReply(received, reply)) return true;
    }
    return false;
}

}  // namespace simtest
