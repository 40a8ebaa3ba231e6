// POSIX side of the simulator's host needs: ptys, loopback TCP, polling.
#include "platform/sim_host.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace simhost {
namespace {

// Written only by OnStopSignal and read by StopSignalled; volatile sig_atomic_t makes the
// handler's store safe and visible to the main flow.
volatile std::sig_atomic_t stopFlag = 0;

void OnStopSignal(int) { stopFlag = 1; }

struct SpeedRow {
    speed_t code;
    uint32_t baud;
};
// One table serves both directions: SpeedCode maps a rate to its termios code and PtyPeerBaud maps
// a code back to the rate.
constexpr SpeedRow kSpeeds[] = {
    {B1200, 1200},   {B2400, 2400},   {B4800, 4800},   {B9600, 9600},
    {B19200, 19200}, {B38400, 38400}, {B57600, 57600}, {B115200, 115200},
    {B230400, 230400},
};

speed_t SpeedCode(uint32_t baud) {
    for (const SpeedRow& row : kSpeeds)
        if (row.baud == baud) return row.code;
    // A rate missing from the table, such as 14400, falls back to B38400 rather than failing.
    return B38400;
}

bool SetNonBlocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    // Keeps the existing status flags and only adds O_NONBLOCK; a failure of either fcntl call
    // counts as failure.
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

bool PtyCreate(uint32_t initialBaud, int* master, int* slaveHold, std::string* slavePath) {
    *master = -1;
    *slaveHold = -1;
    int m = posix_openpt(O_RDWR | O_NOCTTY);
    if (m < 0) return false;
    // grantpt and unlockpt must succeed before the slave path can be opened.
    if (grantpt(m) != 0 || unlockpt(m) != 0 || !SetNonBlocking(m)) {
        close(m);
        return false;
    }
    const char* name = ptsname(m);
    if (name == nullptr) {
        close(m);
        return false;
    }
    int s = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (s < 0) {
        close(m);
        return false;
    }
    termios tio{};
    // If tcgetattr fails, the pair is still returned, just without raw mode or the speed; the
    // tcsetattr result is likewise not checked.
    if (tcgetattr(s, &tio) == 0) {
        cfmakeraw(&tio);
        tio.c_cflag |= CLOCAL | CREAD;
        cfsetispeed(&tio, SpeedCode(initialBaud));
        cfsetospeed(&tio, SpeedCode(initialBaud));
        tcsetattr(s, TCSANOW, &tio);
    }
    *slavePath = name;
    *master = m;
    *slaveHold = s;
    return true;
}

uint32_t PtyPeerBaud(int master) {
    termios tio{};
    if (tcgetattr(master, &tio) != 0) return 0;
    // Only the output speed is consulted; a code outside kSpeeds gives 0.
    speed_t code = cfgetospeed(&tio);
    for (const SpeedRow& row : kSpeeds)
        if (row.code == code) return row.baud;
    return 0;
}

int TcpListenLoopback(uint16_t port, uint16_t* boundPort) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    int on = 1;
    // The result is ignored; without the option a quick restart may fail to bind a port still in
    // TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // getsockname reads back the port the kernel picked when port is 0.
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || !SetNonBlocking(fd)) {
        close(fd);
        return -1;
    }
    *boundPort = ntohs(addr.sin_port);
    return fd;
}

int TcpAccept(int listener) {
    int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) return -1;
    if (!SetNonBlocking(fd)) {
        close(fd);
        return -1;
    }
    return fd;
}

int WaitReadable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    // A negative timeout becomes an immediate check rather than poll's endless wait; EINTR reports
    // as 0 so the caller's loop can look at StopSignalled.
    int r = poll(&p, 1, timeoutMs < 0 ? 0 : timeoutMs);
    if (r < 0) return errno == EINTR ? 0 : -1;
    return r > 0 ? 1 : 0;
}

long ReadAvailable(int fd, uint8_t* buffer, size_t maxBytes) {
    ssize_t n = read(fd, buffer, maxBytes);
    if (n >= 0) return static_cast<long>(n);
    // Transient errors give -1 so callers retry, anything else gives -2; a return of 0 from read
    // is end of stream.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return -1;
    return -2;
}

bool WriteAll(int fd, const uint8_t* data, size_t length, int timeoutMs) {
    // The deadline is fixed once, so timeoutMs bounds the whole call: with 100 ms and 60 ms
    // already spent, the poll waits at most 40.
    uint64_t deadline = MonotonicMs() + static_cast<uint64_t>(timeoutMs);
    size_t done = 0;
    while (done < length) {
        ssize_t n = write(fd, data + done, length - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        // A zero-byte write is treated like EAGAIN and waits for room.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
        uint64_t now = MonotonicMs();
        if (now >= deadline) return false;
        pollfd p{fd, POLLOUT, 0};
        // The poll result is ignored; the loop simply retries the write and rechecks the deadline.
        poll(&p, 1, static_cast<int>(deadline - now));
    }
    return true;
}

void CloseFd(int fd) {
    if (fd >= 0) close(fd);
}

void HoldTcpSendsUntilClose(int fd) {
    int on = 1;
    // A connection that refuses the option just sends as it goes.
    (void)setsockopt(fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
}

uint64_t MonotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

uint64_t MonotonicUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

void SleepUntilUs(uint64_t whenUs) {
    // Splits the absolute time, e.g. 1250000 us into 1 s and 250000000 ns; TIMER_ABSTIME keeps
    // each retry after EINTR from stretching the wait.
    timespec when{static_cast<time_t>(whenUs / 1000000u), static_cast<long>(whenUs % 1000000u) * 1000L};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr) == EINTR) {
    }
}

// Slack of 1 ns; the prctl result is not checked.
void UseFineTimers() { prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL); }

void SleepMs(uint32_t milliseconds) {
    timespec ts{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    // nanosleep writes the unslept remainder back into ts, so each retry resumes rather than
    // restarts.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

void InstallStopSignals() {
    // Zero-initialised flags mean no SA_RESTART, so blocking calls may return EINTR when a stop
    // signal arrives.
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);  // NOLINT(cert-err33-c): cannot fail for SIGPIPE and SIG_IGN
}

bool StopSignalled() { return stopFlag != 0; }

}  // namespace simhost
