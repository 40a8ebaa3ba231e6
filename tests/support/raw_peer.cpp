/*
 * Implements the raw-byte test peers: environment scoping, a pseudo-terminal pair, a loopback TCP
 * listener, deadline-bounded fd reads and writes, packet building and decoding, and a responder
 * thread. A packet is a 32-byte header followed by its payload. Each checksum word is the negated
 * byte sum of what it covers, so the sum plus the checksum wraps to zero. PeerResponder::Run
 * drives the full path: it waits for readable bytes, ReadRequest pulls the header and then the
 * payload through ReadExact, DecodePacket splits them into a WirePacket, the handler builds a
 * reply (usually with BuildReply), and WriteAll sends it.
 */
#include "tests/support/raw_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace rawpeer {

namespace {

constexpr size_t kHeaderBytes = 32;
// Largest payload accepted. A length field above it makes ReadRequest and DecodePacket fail rather
// than read on.
constexpr size_t kPayloadArea = 16384;
constexpr uint32_t kMarker = 0x04030201u;
constexpr uint32_t kRequestStatusWord = 0x80010000u;  // what the updater puts in every request
constexpr uint8_t kMagicBytes[4] = {0x7E, 0x7E, 0x5F, 0x3D};
// The longest single wait inside any loop, so deadlines and the responder's stop flag are
// rechecked at least this often.
constexpr int kPollSliceMs = 20;

using Clock = std::chrono::steady_clock;

// Clamped at zero, so callers can treat 0 as "deadline passed" even after overshooting it.
int MsLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits for fd to become readable; a pty master reports EIO/HUP while no
// slave is open, which counts as "nothing yet" so keep polling in slices.
bool WaitReadable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    // Even a long timeout waits at most one slice; callers loop and recheck their own deadline.
    int r = poll(&p, 1, timeoutMs < kPollSliceMs ? timeoutMs : kPollSliceMs);
    return r > 0 && (p.revents & POLLIN);
}

// Wraps modulo 2^32, which the negated checksums rely on.
uint32_t ByteSum(const uint8_t* data, size_t count) {
    uint32_t sum = 0;
    for (size_t i = 0; i < count; ++i) sum += data[i];
    return sum;
}

void SetRaw(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) == 0) {
        // Turns off echo, line editing and byte translation so every byte passes unchanged; a
        // failing tcgetattr leaves the terminal as it was.
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
    }
}

}  // namespace

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is captured before any change, so the destructor can restore it; a variable
    // that was absent is unset again.
    if (const char* old = std::getenv(name)) previous_ = old;
    if (value) {
        setenv(name, value->c_str(), 1);
    } else {
        unsetenv(name);
    }
}

ScopedEnv::~ScopedEnv() {
    if (previous_) {
        setenv(name_.c_str(), previous_->c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

// Any failure leaves master_ at -1, so ok() is false, and closes whatever was opened so far.
PtyPeer::PtyPeer() {
    int m = posix_openpt(O_RDWR | O_NOCTTY);
    if (m < 0) return;
    char name[128] = {};
    if (grantpt(m) != 0 || unlockpt(m) != 0 || ptsname_r(m, name, sizeof name) != 0) {
        close(m);
        return;
    }
    slaveKeeper_ = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (slaveKeeper_ < 0) {
        close(m);
        return;
    }
    SetRaw(slaveKeeper_);
    int flags = fcntl(m, F_GETFL);
    // The master is non-blocking; the read helpers rely on poll for waiting.
    fcntl(m, F_SETFL, flags | O_NONBLOCK);
    master_ = m;
    slavePath_ = name;
}

PtyPeer::~PtyPeer() {
    if (slaveKeeper_ >= 0) close(slaveKeeper_);
    if (master_ >= 0) close(master_);
}

TcpPeer::TcpPeer() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port; getsockname then reads back the port it chose.
    a.sin_port = 0;
    socklen_t len = sizeof a;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 4) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        close(s);
        return;
    }
    listener_ = s;
    port_ = ntohs(a.sin_port);
}

TcpPeer::~TcpPeer() {
    CloseConnection();
    StopListening();
}

bool TcpPeer::Accept(int timeoutMs) {
    if (listener_ < 0) return false;
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    int c = accept(listener_, nullptr, nullptr);
    if (c < 0) return false;
    // The old connection is dropped only once a new one has been accepted. A timeout leaves the
    // current one in place.
    CloseConnection();
    int flags = fcntl(c, F_GETFL);
    // Non-blocking, like the pty master, so ReadExact and WriteAll never stall on it.
    fcntl(c, F_SETFL, flags | O_NONBLOCK);
    conn_ = c;
    return true;
}

void TcpPeer::CloseConnection() {
    if (conn_ >= 0) close(conn_);
    conn_ = -1;
}

void TcpPeer::ResetConnection() {
    if (conn_ < 0) return;
    // Closing with a zero linger time sends a reset instead of a close.
    linger abort{1, 0};
    setsockopt(conn_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    CloseConnection();
}

void TcpPeer::StopListening() {
    if (listener_ >= 0) close(listener_);
    listener_ = -1;
}

// Count 0 returns empty at once. A false WaitReadable or a failed read just retries until the
// deadline. Each read asks for no more than what is still missing, so bytes of a following packet
// stay unread.
Bytes ReadExact(int fd, size_t count, int timeoutMs) {
    Bytes out;
    out.reserve(count);
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.size() < count) {
        int left = MsLeft(deadline);
        if (left == 0) break;
        if (!WaitReadable(fd, left)) continue;
        uint8_t buf[4096];
        size_t want = count - out.size();
        ssize_t r = read(fd, buf, want < sizeof buf ? want : sizeof buf);
        if (r == 0) break;  // the other side closed a socket
        if (r > 0) out.insert(out.end(), buf, buf + r);
    }
    return out;
}

// Each poll waits the full quietMs, so the call returns after the first gap of that length. End of
// stream or a read error also ends it.
Bytes ReadAvailable(int fd, int quietMs) {
    Bytes out;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, quietMs) <= 0 || !(p.revents & POLLIN)) break;
        uint8_t buf[4096];
        ssize_t r = read(fd, buf, sizeof buf);
        if (r <= 0) break;
        out.insert(out.end(), buf, buf + r);
    }
    return out;
}

bool WriteAll(int fd, const Bytes& bytes) {
    size_t done = 0;
    // A fixed 5-second budget, independent of any caller's timeout; it is checked only after a
    // write made no progress.
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (done < bytes.size()) {
        ssize_t w = write(fd, bytes.data() + done, bytes.size() - done);
        if (w > 0) {
            done += static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && errno != EAGAIN && errno != EINTR) return false;
        if (MsLeft(deadline) == 0) return false;
        pollfd p{fd, POLLOUT, 0};
        // Waits at most one slice for room in the buffer before trying again.
        poll(&p, 1, kPollSliceMs);
    }
    return true;
}

// Pauses only between pieces, not after the last. For example, 10 bytes with pieceSize 4 go out as
// 4, 4 and 2 bytes with two pauses.
bool WriteInPieces(int fd, const Bytes& bytes, size_t pieceSize, int pauseMs) {
    if (pieceSize == 0) return false;
    for (size_t at = 0; at < bytes.size(); at += pieceSize) {
        size_t n = bytes.size() - at < pieceSize ? bytes.size() - at : pieceSize;
        if (!WriteAll(fd, Bytes(bytes.begin() + at, bytes.begin() + at + n))) return false;
        if (at + n < bytes.size()) usleep(static_cast<useconds_t>(pauseMs) * 1000);
    }
    return true;
}

// Big-endian puts the most significant byte first: 0x04030201 becomes 04 03 02 01, little-endian
// 01 02 03 04.
void PutWord(uint8_t* where, uint32_t value, bool bigEndian) {
    for (int i = 0; i < 4; ++i) {
        int shift = bigEndian ? 24 - 8 * i : 8 * i;
        where[i] = static_cast<uint8_t>(value >> shift);
    }
}

uint32_t GetWord(const uint8_t* where, bool bigEndian) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        int shift = bigEndian ? 24 - 8 * i : 8 * i;
        v |= static_cast<uint32_t>(where[i]) << shift;
    }
    return v;
}

// Header layout: magic at 0, marker at 4, header checksum at 8, payload checksum at 12, length at
// 16, status at 20, reserved at 24 (left zero), command word at 28. The header checksum is written
// last, so it covers the payload checksum.
Bytes BuildReply(const ReplySpec& setup) {
    Bytes out(kHeaderBytes + setup.payload.size(), 0);
    std::memcpy(out.data(), kMagicBytes, 4);
    if (!setup.payload.empty()) std::memcpy(out.data() + kHeaderBytes, setup.payload.data(), setup.payload.size());
    int32_t length = setup.lengthField ? *setup.lengthField : static_cast<int32_t>(setup.payload.size());
    // Payload {1, 2} sums to 3, giving 0xFFFFFFFD; 3 plus that wraps to 0.
    uint32_t payloadSum = 0u - ByteSum(setup.payload.data(), setup.payload.size());
    if (setup.breakPayloadChecksum) payloadSum ^= 0x5A;
    PutWord(&out[4], setup.marker ? *setup.marker : kMarker, setup.bigEndian);
    PutWord(&out[12], payloadSum, setup.bigEndian);
    PutWord(&out[16], static_cast<uint32_t>(length), setup.bigEndian);
    PutWord(&out[20], setup.statusWord, setup.bigEndian);
    PutWord(&out[28], setup.commandWord, setup.bigEndian);
    // Bytes 8 to 11 are still zero here, so the checksum field adds nothing to its own sum.
    uint32_t headerSum = 0u - ByteSum(out.data(), kHeaderBytes);
    if (setup.breakHeaderChecksum) headerSum += 1;
    PutWord(&out[8], headerSum, setup.bigEndian);
    return out;
}

Bytes BuildRequest(uint32_t code, const Bytes& payload, bool bigEndian) {
    ReplySpec setup;
    // The code sits in the top 16 bits, e.g. code 3 gives 0x00030000, read back by
    // WirePacket::command().
    setup.commandWord = code << 16;
    setup.statusWord = kRequestStatusWord;
    setup.payload = payload;
    setup.bigEndian = bigEndian;
    return BuildReply(setup);
}

// A negative length counts as no payload, and bytes after the payload are ignored. Bad checksums
// do not fail the decode; they only clear checksumsHold, so tests can inspect damaged packets.
bool DecodePacket(const uint8_t* bytes, size_t size, bool bigEndian, WirePacket& out) {
    if (size < kHeaderBytes || std::memcmp(bytes, kMagicBytes, 4) != 0) return false;
    WirePacket packet;
    packet.header.assign(bytes, bytes + kHeaderBytes);
    packet.marker = GetWord(bytes + 4, bigEndian);
    packet.headerChecksum = GetWord(bytes + 8, bigEndian);
    packet.payloadChecksum = GetWord(bytes + 12, bigEndian);
    packet.length = static_cast<int32_t>(GetWord(bytes + 16, bigEndian));
    packet.statusWord = GetWord(bytes + 20, bigEndian);
    packet.reserved = GetWord(bytes + 24, bigEndian);
    packet.commandWord = GetWord(bytes + 28, bigEndian);
    const size_t want = packet.length > 0 ? static_cast<size_t>(packet.length) : 0;
    if (want > kPayloadArea || size - kHeaderBytes < want) return false;
    packet.payload.assign(bytes + kHeaderBytes, bytes + kHeaderBytes + want);
    // Leaves out the checksum field's own bytes, matching BuildReply, which summed the header
    // while they were zero.
    const uint32_t headerSum = ByteSum(bytes, kHeaderBytes) - ByteSum(bytes + 8, 4);
    const uint32_t payloadSum = ByteSum(packet.payload.data(), want);
    packet.checksumsHold = headerSum + packet.headerChecksum == 0 && payloadSum + packet.payloadChecksum == 0;
    out = std::move(packet);
    return true;
}

// Header and payload share one deadline, so the payload gets only the time left. The 32 header
// bytes are consumed even when the call returns false, and an oversized length leaves its payload
// unread.
bool ReadRequest(int fd, int timeoutMs, bool bigEndian, WirePacket& out) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    Bytes packet = ReadExact(fd, kHeaderBytes, timeoutMs);
    if (packet.size() != kHeaderBytes || std::memcmp(packet.data(), kMagicBytes, 4) != 0) return false;
    const auto length = static_cast<int32_t>(GetWord(packet.data() + 16, bigEndian));
    const size_t want = length > 0 ? static_cast<size_t>(length) : 0;
    if (want > kPayloadArea) return false;
    const Bytes payload = ReadExact(fd, want, MsLeft(deadline));
    packet.insert(packet.end(), payload.begin(), payload.end());
    return DecodePacket(packet.data(), packet.size(), bigEndian, out);
}

// thread_ is declared last, so handler_, mutex_, requests_ and stop_ are built before the thread
// can touch them; reordering the members would break this.
PeerResponder::PeerResponder(int fd, bool bigEndian, Handler handler, int idleStopMs)
    : handler_(std::move(handler)), thread_([this, fd, bigEndian, idleStopMs] { Run(fd, bigEndian, idleStopMs); }) {}

PeerResponder::~PeerResponder() { Finish(); }

// The idle timer starts with the thread and restarts with each request read. A ReadRequest can
// hold the thread up to 2000 ms, so a stop may wait that long.
void PeerResponder::Run(int fd, bool bigEndian, int idleStopMs) {
    auto lastRequest = Clock::now();
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stop_) return;
        }
        if (Clock::now() - lastRequest > std::chrono::milliseconds(idleStopMs)) return;
        if (!WaitReadable(fd, kPollSliceMs)) continue;
        WirePacket request;
        if (!ReadRequest(fd, 2000, bigEndian, request)) continue;
        lastRequest = Clock::now();
        // Runs outside the lock; a request is recorded only after its handler has returned. Write
        // failures are ignored.
        Bytes reply = handler_(request);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(request);
        }
        if (!reply.empty()) WriteAll(fd, reply);
    }
}

// Can be called again, for instance by the destructor: a joined thread is not joined twice, and
// the same list is returned.
std::vector<WirePacket> PeerResponder::Finish() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

}  // namespace rawpeer
