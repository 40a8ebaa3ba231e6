// The ping-pong's server on the simulator's host layer: it reads and answers
// the way the simulator does, so its side costs what the instrument's does.
#include "tools/pingpong_serve.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/sim_host.h"

namespace pingpong {
namespace {

// A peer that stays silent this long means the exchange is broken.
constexpr int kAcceptWaitMs = 5000;
constexpr int kServerReadWaitMs = 5000;
constexpr int kServerWriteWaitMs = 5000;
constexpr const char* kLoopback = "127.0.0.1";
constexpr uint8_t kReplyFill = 0x7E;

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

}  // namespace

void InstallStopSignals() { simhost::InstallStopSignals(); }

int ServeOneClient(long requestBytes, long replyBytes) {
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
    std::vector<uint8_t> request(static_cast<size_t>(requestBytes));
    std::vector<uint8_t> reply(static_cast<size_t>(replyBytes), kReplyFill);
    while (ServerReadRequest(fd, request.data(), request.size())) {
        if (!simhost::WriteAll(fd, reply.data(), reply.size(), kServerWriteWaitMs)) break;
    }
    simhost::CloseFd(fd);
    return 0;
}

}  // namespace pingpong
