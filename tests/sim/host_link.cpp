#include "tests/sim/host_link.h"

#include <chrono>
#include <cstdlib>

namespace simtest {
namespace {

constexpr int kPollSliceMs = 20;
constexpr uint32_t kRequestStatusWord = 0x80010000u;

uint32_t ByteSum(const uint8_t* p, size_t n) {
    uint32_t sum = 0;
    for (size_t i = 0; i < n; ++i) sum += p[i];
    return sum;
}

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
    if (platform::SocketWaitReadable(link.socket, kPollSliceMs * 1000) <= 0) return;
    int n = platform::SocketRecv(link.socket, buffer, sizeof buffer);
    if (n > 0) into.insert(into.end(), buffer, buffer + n);
}

bool ParseReply(Bytes& bytes, Reply* reply) {
    size_t start = 0;
    while (start < bytes.size() && bytes[start] != 0x7E) ++start;
    if (bytes.size() < start + 32) return false;
    const uint8_t* h = bytes.data() + start;
    bool big = h[4] == 0x04;
    uint32_t length = ReadWordAt(bytes, start + 16, big);
    if (length > 16384 || bytes.size() < start + 32 + length) return false;
    reply->bigEndian = big;
    reply->noiseBefore = start;
    reply->statusWord = ReadWordAt(bytes, start + 20, big);
    reply->commandWord = ReadWordAt(bytes, start + 28, big);
    reply->payload.assign(h + 32, h + 32 + length);
    uint32_t headerSum = ByteSum(h, 32) - ByteSum(h + 8, 4);
    bool headerOk = ReadWordAt(bytes, start + 8, big) == 0u - headerSum;
    bool payloadOk = ReadWordAt(bytes, start + 12, big) == 0u - ByteSum(h + 32, length);
    reply->checksumsHold = headerOk && payloadOk;
    return true;
}

}  // namespace

Bytes Word(uint32_t v, bool big) {
    Bytes w(4);
    for (int i = 0; i < 4; ++i) w[i] = static_cast<uint8_t>(v >> (big ? 24 - 8 * i : 8 * i));
    return w;
}

uint32_t ReadWordAt(const Bytes& b, size_t at, bool big) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t{b[at + i]} << (big ? 24 - 8 * i : 8 * i);
    return v;
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes EncodeRequest(uint32_t code, const Bytes& payload, bool big) {
    Bytes header = {0x7E, 0x7E, 0x5F, 0x3D};
    header = Concat(header, Word(0x04030201u, big));
    header = Concat(header, Word(0, big));
    header = Concat(header, Word(0u - ByteSum(payload.data(), payload.size()), big));
    header = Concat(header, Word(static_cast<uint32_t>(payload.size()), big));
    header = Concat(header, Word(kRequestStatusWord, big));
    header = Concat(header, Word(0, big));
    header = Concat(header, Word(code << 16, big));
    Bytes sum = Word(0u - ByteSum(header.data(), header.size()), big);
    for (int i = 0; i < 4; ++i) header[8 + i] = sum[i];
    return Concat(header, payload);
}

HostLink::~HostLink() { CloseHost(*this); }

bool OpenSerial(HostLink& link, const std::string& ptyPath, uint32_t baud) {
    CloseHost(link);
    setenv("QSA_COM8", ptyPath.c_str(), 1);
    link.serial = platform::SerialOpen(8);
    if (link.serial == platform::kInvalidSerial) return false;
    platform::SerialTimeouts t;
    t.readInterval = platform::kMaxDword;
    t.readTotalMultiplier = platform::kMaxDword;
    t.readTotalConstant = kPollSliceMs;
    return platform::SerialSetTimeouts(link.serial, t) && SetSpeed(link, baud);
}

bool SetSpeed(HostLink& link, uint32_t baud) {
    platform::SerialState state;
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
    return link.socket != platform::kInvalidSocket && platform::SocketConnect(link.socket, address) == 0;
}

void CloseHost(HostLink& link) {
    if (link.serial != platform::kInvalidSerial) platform::SerialClose(link.serial);
    if (link.socket != platform::kInvalidSocket) platform::SocketClose(link.socket);
    link.serial = platform::kInvalidSerial;
    link.socket = platform::kInvalidSocket;
}

bool Exchange(HostLink& link, uint32_t code, const Bytes& payload, Reply* reply, int timeoutMs) {
    Bytes request = EncodeRequest(code, payload, link.bigEndian);
    if (link.serial != platform::kInvalidSerial) {
        uint32_t written = 0;
        platform::SerialPurge(link.serial);
        if (!platform::SerialWrite(link.serial, request.data(), static_cast<uint32_t>(request.size()), &written))
            return false;
    } else if (platform::SocketSend(link.socket, request.data(), static_cast<int>(request.size())) < 0) {
        return false;
    }
    Bytes received;
    uint64_t deadline = NowMs() + static_cast<uint64_t>(timeoutMs);
    while (NowMs() < deadline) {
        ReadMore(link, received);
        if (ParseReply(received, reply)) return true;
    }
    return false;
}

}  // namespace simtest
