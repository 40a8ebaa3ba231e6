// COM ports and the TCP socket as byte queues, answered by the responder.
#include <array>
#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>

#include "platform/memory/internal.h"
#include "platform/memory/memory_platform.h"
#include "platform/serial.h"
#include "platform/socket.h"

namespace platform {
namespace {

// Every per-port table is sized kPortCount + 1 so that a port number indexes it directly; slot 0
// belongs to no port.
constexpr int kPortCount = kHighestSerialPort;
// The ports a PC has unless a test says otherwise: the eight classic ones.
constexpr int kDefaultPorts = 8;

// Built at compile time. Ports 1 to 8 are marked present, and every other slot, including 0, keeps
// PortKind's value-initialized kind.
constexpr auto DefaultPortKinds() {
    std::array<PortKind, kPortCount + 1> kinds{};
    for (int n = 1; n <= kDefaultPorts; ++n) kinds[n] = PortKind::Present;
    return kinds;
}
// The only socket handle there is. SocketCreateTcp hands it out again only after SocketClose has
// cleared socketCreated.
constexpr SocketHandle kTheSocket = 1;
// SocketWaitReadable turns its microseconds into clock milliseconds by plain division, so a 500 µs
// wait costs no clock time and a 2500 µs wait costs 2 ms.
constexpr uint32_t kMicrosecondsPerMs = 1000;

// Bytes on their way to the port, and the tick they get there.
struct Arrival {
    uint32_t tick;
    std::vector<uint8_t> bytes;
};

// All link state lives in one value, so ResetLinkEnds can replace it whole with the defaults. The
// serial settings and queues exist once, and every open port handle reads and writes the same
// ones.
struct LinkEnds {
    memory::Responder responder = nullptr;
    void* responderContext = nullptr;
    bool portOpen[kPortCount + 1] = {};
    std::array<PortKind, kPortCount + 1> portKinds = DefaultPortKinds();
    OpenFailure lastOpenFailure = OpenFailure::None;
    SerialState defaultState;
    SerialTimeouts defaultTimeouts;
    SerialState serialState;
    SerialTimeouts serialTimeouts;
    std::deque<uint8_t> serialInput;
    // QueueSerialInputAt keeps this order by inserting rather than appending, which lets
    // DeliverArrivals stop at the first entry that is not yet due.
    std::deque<Arrival> serialArrivals;  // in tick order
    std::size_t serialWritten = 0;
    bool readsAtOnce = false;
    std::size_t serialWriteLimit = 0;
    bool socketCreated = false;
    bool socketConnected = false;
    bool connectFails = false;
    bool closesWhenDrained = false;
    bool closedByPeer = false;
    std::size_t chunkLimit = 0;
    std::size_t sendLimit = 0;
    bool sendFails = false;
    int socketsCreated = 0;
    int socketProbes = 0;
    std::deque<uint8_t> socketInput;
    std::size_t socketWritten = 0;
};
LinkEnds ends;

// A serial handle is simply the port number; the range check comes before portOpen is indexed.
bool IsOpenPort(SerialHandle h) { return h >= 1 && h <= kPortCount && ends.portOpen[h]; }
bool IsConnected(SocketHandle s) { return s == kTheSocket && ends.socketCreated && ends.socketConnected; }

// The responder runs inside the write or send. Any reply it queues is therefore already waiting
// for the next read, after any purge that came before the write.
void Respond(const void* data, std::size_t length) {
    if (ends.responder != nullptr) {
        ends.responder(static_cast<const uint8_t*>(data), length, ends.responderContext);
    }
}

// Ticks from now until `tick`; 0 when it has passed (the clock wraps).
uint32_t TicksUntil(uint32_t tick) {
    // Comparing the difference as signed keeps this right across the wrap. With tick 5 and the
    // clock at 0xFFFFFFFE, ahead is 7. With the clock at 10, ahead reads as -5, so the result is
    // 0.
    const uint32_t ahead = tick - memory::CurrentTick();
    return static_cast<int32_t>(ahead) > 0 ? ahead : 0;
}

// Moves the bytes whose time has come into the receive queue.
void DeliverArrivals() {
    // Each due block is appended whole to the receive queue, earliest first, so bytes keep their
    // queued order.
    while (!ends.serialArrivals.empty() && TicksUntil(ends.serialArrivals.front().tick) == 0) {
        const std::vector<uint8_t>& bytes = ends.serialArrivals.front().bytes;
        ends.serialInput.insert(ends.serialInput.end(), bytes.begin(), bytes.end());
        ends.serialArrivals.pop_front();
    }
}

// A read that waits for its first byte: up to `limit` ms, less when bytes
// arrive meanwhile.
void WaitForFirstByte(uint32_t limit) {
    // When the earliest arrival comes within the limit, the clock moves only up to it. With a
    // limit of 100 and bytes due in 30, the clock gains 30 and the bytes are delivered; otherwise
    // the full 100 passes with nothing delivered.
    if (!ends.serialArrivals.empty() && TicksUntil(ends.serialArrivals.front().tick) <= limit) {
        memory::AdvanceClock(TicksUntil(ends.serialArrivals.front().tick));
        DeliverArrivals();
        return;
    }
    memory::AdvanceClock(limit);
}

// At most limit of length (no limit when 0).
std::size_t Limited(std::size_t length, std::size_t limit) { return limit != 0 && limit < length ? limit : length; }

// Takes the smaller of what is queued and maxBytes, from the front; an empty queue gives 0.
std::size_t TakeInto(std::deque<uint8_t>& queue, void* buffer, std::size_t maxBytes) {
    const std::size_t count = queue.size() < maxBytes ? queue.size() : maxBytes;
    auto* out = static_cast<uint8_t*>(buffer);
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = queue.front();
        queue.pop_front();
    }
    return count;
}

}  // namespace

namespace memory {

// This also drops the responder and every limit or failure switch a test set.
void ResetLinkEnds() { ends = LinkEnds(); }

void SetResponder(Responder responder, void* context) {
    ends.responder = responder;
    ends.responderContext = context;
}

// These bytes go straight into the receive queue, so the next SerialPurge throws them away.
void QueueSerialInput(const uint8_t* data, std::size_t length) {
    ends.serialInput.insert(ends.serialInput.end(), data, data + length);
}

void QueueSocketInput(const uint8_t* data, std::size_t length) {
    ends.socketInput.insert(ends.socketInput.end(), data, data + length);
}

void SetSerialDefaults(const SerialState& state, const SerialTimeouts& timeouts) {
    ends.defaultState = state;
    ends.defaultTimeouts = timeouts;
}

// The lowest-numbered open port, since the scan starts at 1.
int OpenSerialPort() {
    for (int n = 1; n <= kPortCount; ++n)
        if (ends.portOpen[n]) return n;
    return 0;
}

SerialState SerialStateNow() { return ends.serialState; }
SerialTimeouts SerialTimeoutsNow() { return ends.serialTimeouts; }

// The new block goes after every arrival due at or before its tick, so blocks with equal ticks
// reach the port in the order they were queued. The signed difference keeps the comparison right
// across the wrap.
void QueueSerialInputAt(uint32_t tick, const uint8_t* data, std::size_t length) {
    auto later = ends.serialArrivals.begin();
    while (later != ends.serialArrivals.end() && static_cast<int32_t>(later->tick - tick) <= 0) ++later;
    ends.serialArrivals.insert(later, Arrival{tick, std::vector<uint8_t>(data, data + length)});
}

// Counts both what has arrived and what is still scheduled, so a test can tell whether replies
// went unread.
std::size_t SerialInputPending() {
    std::size_t count = ends.serialInput.size();
    for (const Arrival& a : ends.serialArrivals) count += a.bytes.size();
    return count;
}

void SetSocketClosesWhenDrained(bool closes) { ends.closesWhenDrained = closes; }
void SetSocketChunkLimit(std::size_t limit) { ends.chunkLimit = limit; }
void SetSocketConnectFails(bool fails) { ends.connectFails = fails; }
void SetSerialReadsReturnAtOnce(bool atOnce) { ends.readsAtOnce = atOnce; }
void SetSerialWriteLimit(std::size_t limit) { ends.serialWriteLimit = limit; }
void SetSocketSendLimit(std::size_t limit) { ends.sendLimit = limit; }
void SetSocketSendFails(bool fails) { ends.sendFails = fails; }
// Clearing the input makes every later receive return 0 at once, since closedByPeer is checked
// before the queue.
void CloseSocketFromPeer() {
    ends.closedByPeer = true;
    ends.socketInput.clear();
}
int SocketsCreated() { return ends.socketsCreated; }
int SocketProbes() { return ends.socketProbes; }
std::size_t SerialBytesWritten() { return ends.serialWritten; }
void SetSerialPortKind(int port, PortKind kind) {
    if (port >= 1 && port <= kPortCount) ends.portKinds[port] = kind;
}
std::size_t SocketBytesWritten() { return ends.socketWritten; }

}  // namespace memory

// Copies slot 0 as well, as the caller's array has the same kHighestSerialPort + 1 size.
void ListSerialPorts(PortKind (&kinds)[kHighestSerialPort + 1]) {
    for (int n = 0; n <= kPortCount; ++n) kinds[n] = ends.portKinds[n];
}

// A missing or absent port is rejected before the in-use check, and every outcome, success
// included, updates lastOpenFailure for LastOpenFailure.
SerialHandle SerialOpen(int portNumber) {
    if (portNumber < 1 || portNumber > kPortCount || ends.portKinds[portNumber] == PortKind::Absent) {
        ends.lastOpenFailure = OpenFailure::Missing;
        return kInvalidSerial;
    }
    if (ends.portOpen[portNumber]) {
        ends.lastOpenFailure = OpenFailure::InUse;
        return kInvalidSerial;
    }
    ends.lastOpenFailure = OpenFailure::None;
    ends.portOpen[portNumber] = true;
    // Each open starts from the driver defaults, so settings made while an earlier handle was open
    // do not carry over.
    ends.serialState = ends.defaultState;
    ends.serialTimeouts = ends.defaultTimeouts;
    return portNumber;
}

bool SerialGetState(SerialHandle h, SerialState& state) {
    if (!IsOpenPort(h)) return false;
    state = ends.serialState;
    return true;
}

bool SerialSetState(SerialHandle h, const SerialState& state) {
    if (!IsOpenPort(h)) return false;
    ends.serialState = state;
    return true;
}

bool SerialGetTimeouts(SerialHandle h, SerialTimeouts& timeouts) {
    if (!IsOpenPort(h)) return false;
    timeouts = ends.serialTimeouts;
    return true;
}

bool SerialSetTimeouts(SerialHandle h, const SerialTimeouts& timeouts) {
    if (!IsOpenPort(h)) return false;
    ends.serialTimeouts = timeouts;
    return true;
}

// Due arrivals are delivered first, so the purge drops bytes that have already reached the port
// but keeps those scheduled for later ticks.
bool SerialPurge(SerialHandle h) {
    if (!IsOpenPort(h)) return false;
    DeliverArrivals();
    ends.serialInput.clear();
    return true;
}

bool SerialRead(SerialHandle h, void* buffer, uint32_t maxBytes, uint32_t* got) {
    *got = 0;
    if (!IsOpenPort(h)) return false;
    DeliverArrivals();
    // A read that waits for its first byte waits out its constant, or until
    // bytes arrive; a read that returns at once costs no time.
    const SerialTimeouts& t = ends.serialTimeouts;
    // Waiting happens only for the timeout pattern in which both readInterval and
    // readTotalMultiplier are kMaxDword, which on Windows means return as soon as any byte arrives
    // or after the total constant. Any other setting, or readsAtOnce, returns at once.
    if (ends.serialInput.empty() && !ends.readsAtOnce && t.readInterval == kMaxDword &&
        t.readTotalMultiplier == kMaxDword) {
        WaitForFirstByte(t.readTotalConstant);
    }
    *got = static_cast<uint32_t>(TakeInto(ends.serialInput, buffer, maxBytes));
    return true;
}

// The responder sees only the bytes the write accepted. With a limit of 4 and a 10-byte write,
// written is 4, the call still returns true, and the caller must send the rest.
bool SerialWrite(SerialHandle h, const void* data, uint32_t length, uint32_t* written) {
    *written = 0;
    if (!IsOpenPort(h)) return false;
    *written = static_cast<uint32_t>(Limited(length, ends.serialWriteLimit));
    ends.serialWritten += *written;
    Respond(data, *written);
    return true;
}

void SerialClose(SerialHandle h) {
    if (!IsOpenPort(h)) return;
    ends.portOpen[h] = false;
    // Closing discards both the arrived bytes and those still scheduled, so nothing leaks into the
    // next open.
    ends.serialInput.clear();
    ends.serialArrivals.clear();
}

OpenFailure LastOpenFailure(char (&reason)[kOpenReasonSize]) {
    std::snprintf(reason, sizeof reason, "%s",
                  ends.lastOpenFailure == OpenFailure::Missing  ? "no such port"
                  : ends.lastOpenFailure == OpenFailure::InUse ? "port in use"
                                                               : "");
    return ends.lastOpenFailure;
}

int SocketsStartup() { return 0; }
void SocketsCleanup() {}

// Every successful creation bumps the counter, so a reconnect shows up in SocketsCreated.
SocketHandle SocketCreateTcp() {
    if (ends.socketCreated) return kInvalidSocket;
    ends.socketCreated = true;
    ++ends.socketsCreated;
    return kTheSocket;
}

// The trailing %c means sscanf returns 5 when anything follows the fourth number, so only exactly
// four dotted parts pass. For example, "1234.0.0.1" stops at 1, and each part above 255 is
// refused. The bytes are copied in text order, giving network order in memory.
uint32_t InetAddr(const char* text) {
    unsigned parts[4] = {};
    char rest = 0;
    if (text == nullptr ||
        // NOLINTNEXTLINE(cert-err34-c): three digits cannot overflow; each part is range-checked below.
        std::sscanf(text, "%3u.%3u.%3u.%3u%c", &parts[0], &parts[1], &parts[2], &parts[3], &rest) != 4) {
        return kInaddrNone;
    }
    uint8_t bytes[4];
    for (int i = 0; i < 4; ++i) {
        if (parts[i] > 255) return kInaddrNone;
        bytes[i] = static_cast<uint8_t>(parts[i]);
    }
    uint32_t address = 0;
    std::memcpy(&address, bytes, sizeof address);
    return address;
}

// Builds the two bytes most significant first and copies them, so the result is big-endian
// whatever the host's order.
uint16_t Htons(uint16_t value) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    uint16_t network = 0;
    std::memcpy(&network, bytes, sizeof network);
    return network;
}

int SocketConnect(SocketHandle s, const SockAddrIn&) {
    if (s != kTheSocket || !ends.socketCreated || ends.connectFails) return -1;
    ends.socketConnected = true;
    return 0;
}

// A zero-time call is counted as a probe even when the socket is not connected. A pending close
// also reports readable, so the following receive sees 0.
int SocketWaitReadable(SocketHandle s, uint32_t microseconds) {
    if (microseconds == 0) ++ends.socketProbes;
    if (!IsConnected(s)) return -1;
    if (!ends.socketInput.empty() || ends.closesWhenDrained || ends.closedByPeer) return 1;
    memory::AdvanceClock(microseconds / kMicrosecondsPerMs);
    return 0;
}

// A peer close returns 0 before anything else. An empty queue returns 0 only when
// closesWhenDrained is set; otherwise it returns -1 as a failed receive.
int SocketRecv(SocketHandle s, void* buffer, int maxBytes) {
    if (!IsConnected(s) || maxBytes < 0) return -1;
    if (ends.closedByPeer) return 0;
    if (ends.socketInput.empty()) return ends.closesWhenDrained ? 0 : -1;
    std::size_t limit = static_cast<std::size_t>(maxBytes);
    if (ends.chunkLimit != 0 && ends.chunkLimit < limit) limit = ends.chunkLimit;
    return static_cast<int>(TakeInto(ends.socketInput, buffer, limit));
}

// With sendFails set, no bytes are counted or shown to the responder.
int SocketSend(SocketHandle s, const void* data, int length) {
    if (!IsConnected(s) || length < 0 || ends.sendFails) return -1;
    std::size_t sent = Limited(static_cast<std::size_t>(length), ends.sendLimit);
    ends.socketWritten += sent;
    Respond(data, sent);
    return static_cast<int>(sent);
}

// Here no receive or send error is ever a connection reset.
bool SocketLastErrorIsReset() { return false; }

// Only the connection state and queued input are cleared. The test's switches and limits stay, so
// a reconnect behaves the same way.
void SocketClose(SocketHandle s) {
    if (s != kTheSocket) return;
    ends.socketCreated = false;
    ends.socketConnected = false;
    ends.closedByPeer = false;
    ends.socketInput.clear();
}

}  // namespace platform
