// The machine's own limit for a lock-step request/reply exchange over
// loopback TCP: the client sends a request of the size of one flash record
// exchange and waits for the whole reply before sending the next; the
// server reads the whole request and answers at once. No protocol work at
// all, so the updater's exchange rate over TCP can be judged against it.
// Client and server are two processes, as updater and instrument are: a
// switch between processes costs more than one between threads.
//
//   pingpong serve                 prints "TCP 127.0.0.1:<port>", serves one client
//   pingpong client PORT [--exchanges N] [--request-bytes R] [--reply-bytes P]
//   pingpong serial COM [--exchanges N] [--request-bytes R]
//
// The serial mode is the least a host can do against a paced instrument on
// COM1..COM8 at 115200 baud: pings padded to the request size, each sent
// in one write, the reply (a bare header) read as soon as it arrives. What
// it measures is the instrument's side of the line, so the updater's own
// share of a paced run can be told apart.
//
// The Windows build has the client and serial modes only: run under wine
// against the native server, it shows what wine's own cost per call leaves
// of the machine's limit, which the Windows updater is judged against.
//
// The client and serial modes print "exchanges N seconds S per-second X" on
// stdout. All exit 1 when the link fails or an exchange does not complete.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "link/packet.h"
#include "platform/serial.h"
#include "platform/socket.h"
#include "tools/pingpong_serve.h"

namespace {

// Header, address word and 32 data bytes; the reply is a bare header.
constexpr long kFlashRecordRequestBytes = kHeaderSize + 4 + 32;
constexpr long kFlashRecordReplyBytes = kHeaderSize;
constexpr long kDefaultExchanges = 20000;
constexpr long kMaxExchanges = 100000000;
constexpr long kMaxPacketBytes = kHeaderSize + kMaxPayload;
constexpr long kMaxPort = 65535;
// Exchanges before the clock starts: connection set-up, caches, first
// scheduling of both processes.
constexpr long kWarmUpExchanges = 500;
// A peer that stays silent this long means the exchange is broken.
constexpr uint32_t kClientReadWaitUs = 5000000;
constexpr const char* kLoopback = "127.0.0.1";
constexpr uint32_t kLineBaud = 115200;
constexpr int kFirstComPort = 1;
constexpr int kLastComPort = 8;
constexpr uint32_t kSerialReadWaitMs = 10;
constexpr uint32_t kSerialWriteWaitMs = 10;
constexpr uint32_t kSerialWriteWaitPerByteMs = 10;
constexpr int kSerialReplyWaitMs = 5000;

enum class Mode { Serve, Client, Serial };

struct Options {
    Mode mode = Mode::Client;
    long port = 0;
    long exchanges = kDefaultExchanges;
    long requestBytes = kFlashRecordRequestBytes;
    long replyBytes = kFlashRecordReplyBytes;
};

bool ParseCount(const char* text, long low, long high, long* out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (*end != '\0' || value < low || value > high) return false;
    *out = value;
    return true;
}

bool ParseSizes(int argc, char** argv, int first, Options* o) {
    for (int i = first; i < argc; i += 2) {
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        bool ok = false;
        if (std::strcmp(argv[i], "--exchanges") == 0) ok = ParseCount(value, 1, kMaxExchanges, &o->exchanges);
        else if (std::strcmp(argv[i], "--request-bytes") == 0) ok = ParseCount(value, 1, kMaxPacketBytes, &o->requestBytes);
        else if (std::strcmp(argv[i], "--reply-bytes") == 0) ok = ParseCount(value, 1, kMaxPacketBytes, &o->replyBytes);
        if (!ok) return false;
    }
    return true;
}

bool ParseOptions(int argc, char** argv, Options* o) {
    bool ok = false;
    if (argc >= 2 && std::strcmp(argv[1], "serve") == 0) {
        o->mode = Mode::Serve;
        ok = ParseSizes(argc, argv, 2, o);
    } else if (argc >= 3 && std::strcmp(argv[1], "client") == 0) {
        o->mode = Mode::Client;
        ok = ParseCount(argv[2], 1, kMaxPort, &o->port) && ParseSizes(argc, argv, 3, o);
    } else if (argc >= 3 && std::strcmp(argv[1], "serial") == 0) {
        o->mode = Mode::Serial;
        ok = ParseCount(argv[2], kFirstComPort, kLastComPort, &o->port) && ParseSizes(argc, argv, 3, o) &&
             o->requestBytes >= kHeaderSize && o->replyBytes == kHeaderSize;
    }
    if (!ok) {
        std::fprintf(stderr,
                     "usage: pingpong serve [--request-bytes R] [--reply-bytes P]\n"
                     "       pingpong client PORT [--exchanges 1..%ld] [--request-bytes 1..%ld] [--reply-bytes 1..%ld]\n"
                     "       pingpong serial 1..8 [--exchanges 1..%ld] [--request-bytes %d..%ld]\n",
                     kMaxExchanges, kMaxPacketBytes, kMaxPacketBytes, kMaxExchanges, kHeaderSize, kMaxPacketBytes);
    }
    return ok;
}

// One lock-step exchange from the client's side, with the updater's calls:
// one send of the whole request, then wait-and-receive until the whole
// reply is in.
bool ClientExchange(platform::SocketHandle s, const std::vector<uint8_t>& request, std::vector<uint8_t>& reply) {
    int length = static_cast<int>(request.size());
    if (platform::SocketSend(s, request.data(), length) != length) return false;
    size_t got = 0;
    while (got < reply.size()) {
        if (platform::SocketWaitReadable(s, kClientReadWaitUs) <= 0) return false;
        int n = platform::SocketRecv(s, reply.data() + got, static_cast<int>(reply.size() - got));
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

platform::SocketHandle ConnectLoopback(uint16_t port) {
    platform::SocketHandle s = platform::SocketCreateTcp();
    if (s == platform::kInvalidSocket) return s;
    platform::SockAddrIn address;
    address.family = platform::kAfInet;
    address.port = platform::Htons(port);
    address.address = platform::InetAddr(kLoopback);
    if (platform::SocketConnect(s, address) != 0) {
        platform::SocketClose(s);
        return platform::kInvalidSocket;
    }
    return s;
}

int Report(long done, long wanted, double seconds) {
    if (done != wanted || seconds <= 0) {
        std::fprintf(stderr, "pingpong: %ld of %ld exchanges completed\n", done, wanted);
        return 1;
    }
    std::printf("exchanges %ld seconds %.3f per-second %.0f\n", done, seconds,
                static_cast<double>(done) / seconds);
    return 0;
}

// Runs `count` exchanges; the number that completed.
long RunExchanges(platform::SocketHandle s, const Options& o, long count) {
    std::vector<uint8_t> request(static_cast<size_t>(o.requestBytes), 0x5A);
    std::vector<uint8_t> reply(static_cast<size_t>(o.replyBytes));
    for (long i = 0; i < count; ++i) {
        if (!ClientExchange(s, request, reply)) return i;
    }
    return count;
}

int RunClient(const Options& o) {
    if (platform::SocketsStartup() != 0) {
        std::fprintf(stderr, "pingpong: the sockets layer did not start\n");
        return 1;
    }
    platform::SocketHandle s = ConnectLoopback(static_cast<uint16_t>(o.port));
    if (s == platform::kInvalidSocket) {
        std::fprintf(stderr, "pingpong: cannot connect to %s:%ld\n", kLoopback, o.port);
        return 1;
    }
    long done = 0;
    double seconds = 0;
    if (RunExchanges(s, o, kWarmUpExchanges) == kWarmUpExchanges) {
        auto start = std::chrono::steady_clock::now();
        done = RunExchanges(s, o, o.exchanges);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    platform::SocketClose(s);
    return Report(done, o.exchanges, seconds);
}

// A ping padded with zero bytes to the request size, big-endian as the
// simulated instrument starts out; it answers with a bare header.
std::vector<uint8_t> PaddedPing(long requestBytes) {
    Packet p{};
    p.header.payloadLength = static_cast<int32_t>(requestBytes - kHeaderSize);
    p.header.commandWord = CMD_PING << 16;
    p.header.statusWord = kHostStatusWord;
    std::memcpy(p.header.magic, kMagic, sizeof kMagic);
    p.header.byteOrderMarker = kByteOrderMarker;
    p.header.payloadChecksum = PayloadChecksum(p);
    p.header.headerChecksum = HeaderChecksum(p);
    SwapHeaderWords(p, 1);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&p);
    return std::vector<uint8_t>(bytes, bytes + requestBytes);
}

platform::SerialHandle OpenLine(int port) {
    platform::SerialHandle h = platform::SerialOpen(port);
    if (h == platform::kInvalidSerial) return h;
    // 8 data bits, no parity, one stop bit, raw, no flow control.
    platform::SerialState state;
    platform::SerialTimeouts timeouts;
    state.baudRate = kLineBaud;
    state.dtrControl = platform::kLineControlEnable;
    state.rtsControl = platform::kLineControlEnable;
    // A read hands over what is there once a byte is, as the updater's do.
    timeouts.readInterval = platform::kMaxDword;
    timeouts.readTotalMultiplier = platform::kMaxDword;
    timeouts.readTotalConstant = kSerialReadWaitMs;
    timeouts.writeTotalMultiplier = kSerialWriteWaitPerByteMs;
    timeouts.writeTotalConstant = kSerialWriteWaitMs;
    if (!platform::SerialSetState(h, state) || !platform::SerialSetTimeouts(h, timeouts)) {
        platform::SerialClose(h);
        return platform::kInvalidSerial;
    }
    return h;
}

bool SerialExchange(platform::SerialHandle h, const std::vector<uint8_t>& request, uint8_t* reply) {
    uint32_t written = 0;
    if (!platform::SerialWrite(h, request.data(), static_cast<uint32_t>(request.size()), &written) ||
        written != request.size()) {
        return false;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSerialReplyWaitMs);
    uint32_t got = 0;
    while (got < static_cast<uint32_t>(kHeaderSize)) {
        uint32_t n = 0;
        if (!platform::SerialRead(h, reply + got, kHeaderSize - got, &n)) return false;
        got += n;
        if (got < static_cast<uint32_t>(kHeaderSize) && std::chrono::steady_clock::now() > deadline) return false;
    }
    return reply[0] == kMagic[0];
}

int RunSerial(const Options& o) {
    platform::SerialHandle h = OpenLine(static_cast<int>(o.port));
    if (h == platform::kInvalidSerial) {
        std::fprintf(stderr, "pingpong: cannot open COM%ld at %u baud\n", o.port, static_cast<unsigned>(kLineBaud));
        return 1;
    }
    std::vector<uint8_t> request = PaddedPing(o.requestBytes);
    uint8_t reply[kHeaderSize];
    long done = 0;
    auto start = std::chrono::steady_clock::now();
    while (done < o.exchanges && SerialExchange(h, request, reply)) ++done;
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    platform::SerialClose(h);
    return Report(done, o.exchanges, seconds);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!ParseOptions(argc, argv, &o)) return 1;
    pingpong::InstallStopSignals();
    switch (o.mode) {
        case Mode::Serve: return pingpong::ServeOneClient(o.requestBytes, o.replyBytes);
        case Mode::Client: return RunClient(o);
        case Mode::Serial: return RunSerial(o);
    }
    return 1;
}
