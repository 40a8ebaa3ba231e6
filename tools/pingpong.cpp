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
//
// The client prints "exchanges N seconds S per-second X" on stdout. Both
// exit 1 when the connection fails or an exchange does not complete.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "link/packet.h"
#include "platform/sim_host.h"
#include "platform/socket.h"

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
constexpr int kAcceptWaitMs = 5000;
constexpr int kServerReadWaitMs = 5000;
constexpr int kServerWriteWaitMs = 5000;
constexpr uint32_t kClientReadWaitUs = 5000000;
constexpr const char* kLoopback = "127.0.0.1";

struct Options {
    bool serve = false;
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
        o->serve = true;
        ok = ParseSizes(argc, argv, 2, o);
    } else if (argc >= 3 && std::strcmp(argv[1], "client") == 0) {
        ok = ParseCount(argv[2], 1, kMaxPort, &o->port) && ParseSizes(argc, argv, 3, o);
    }
    if (!ok) {
        std::fprintf(stderr,
                     "usage: pingpong serve [--request-bytes R] [--reply-bytes P]\n"
                     "       pingpong client PORT [--exchanges 1..%ld] [--request-bytes 1..%ld] [--reply-bytes 1..%ld]\n",
                     kMaxExchanges, kMaxPacketBytes, kMaxPacketBytes);
    }
    return ok;
}

// Reads exactly `length` bytes from the non-blocking fd the way the
// simulator does: wait until readable, take what is there.
bool ServerReadRequest(int fd, uint8_t* buffer, size_t length) {
    size_t got = 0;
    while (got < length) {
        if (simhost::WaitReadable(fd, kServerReadWaitMs) <= 0) return false;
        long n = simhost::ReadAvailable(fd, buffer + got, length - got);
        if (n == 0 || n == -2) return false;
        if (n > 0) got += static_cast<size_t>(n);
    }
    return true;
}

// Answers every request of one client until it hangs up.
int Serve(const Options& o) {
    uint16_t port = 0;
    int listener = simhost::TcpListenLoopback(0, &port);
    if (listener < 0) {
        std::fprintf(stderr, "pingpong: cannot listen on %s\n", kLoopback);
        return 1;
    }
    std::printf("TCP %s:%u\n", kLoopback, static_cast<unsigned>(port));
    std::fflush(stdout);
    int fd = simhost::WaitReadable(listener, kAcceptWaitMs) > 0 ? simhost::TcpAccept(listener) : -1;
    simhost::CloseFd(listener);
    if (fd < 0) {
        std::fprintf(stderr, "pingpong: no client came\n");
        return 1;
    }
    std::vector<uint8_t> request(static_cast<size_t>(o.requestBytes));
    std::vector<uint8_t> reply(static_cast<size_t>(o.replyBytes), 0x7E);
    while (ServerReadRequest(fd, request.data(), request.size())) {
        if (!simhost::WriteAll(fd, reply.data(), reply.size(), kServerWriteWaitMs)) break;
    }
    simhost::CloseFd(fd);
    return 0;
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
    if (done != o.exchanges || seconds <= 0) {
        std::fprintf(stderr, "pingpong: %ld of %ld exchanges completed\n", done, o.exchanges);
        return 1;
    }
    std::printf("exchanges %ld seconds %.3f per-second %.0f\n", done, seconds, done / seconds);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!ParseOptions(argc, argv, &o)) return 1;
    simhost::InstallStopSignals();
    return o.serve ? Serve(o) : RunClient(o);
}
