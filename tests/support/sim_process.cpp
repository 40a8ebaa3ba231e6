/*
 * Runs the simulator as a child through StartChild, with its standard error left on the test's
 * own. It reads the first output line, in which the simulator announces either a pty path or a TCP
 * port, and stops the child with SIGTERM, then SIGKILL. Reap records the exit status and closes
 * the output pipe; pid -1 then marks the process as finished with exitStatus valid.
 */
#include "tests/support/sim_process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "tests/support/run_process.h"

namespace {

constexpr int kFirstLineTimeoutMs = 10000;
constexpr int kStopTimeoutMs = 20000;  // saving a large state takes a moment
constexpr int kWaitSliceMs = 20;

uint64_t NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// Reads one byte at a time so nothing after the newline is consumed, and leaves the newline out.
// End of stream before it, or 10 s without it, returns false.
bool ReadFirstLine(int fd, std::string* line) {
    uint64_t deadline = NowMs() + kFirstLineTimeoutMs;
    char c = 0;
    while (NowMs() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, kWaitSliceMs) <= 0) continue;
        ssize_t n = read(fd, &c, 1);
        if (n <= 0) return false;
        if (c == '\n') return true;
        *line += c;
    }
    return false;
}

bool ParseFirstLine(const std::string& line, SimProcess& process) {
    if (line.rfind("PTY ", 0) == 0) {
        process.ptyPath = line.substr(4);
        return !process.ptyPath.empty();
    }
    const std::string tcp = "TCP 127.0.0.1:";
    if (line.rfind(tcp, 0) == 0) {
        process.tcpPort = static_cast<uint16_t>(std::atoi(line.c_str() + tcp.size()));
        return process.tcpPort != 0;
    }
    return false;
}

int DecodeStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // Shell-style: death by SIGTERM (15) gives 143.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

void Reap(SimProcess& process, int status) {
    process.exitStatus = DecodeStatus(status);
    process.pid = -1;
    if (process.stdoutFd >= 0) close(process.stdoutFd);
    process.stdoutFd = -1;
}

}  // namespace

SimProcess::~SimProcess() {
    // Stops the simulator only if it is still running, so a simulator stopped earlier is not
    // stopped again.
    if (pid > 0) StopSimProcess(*this);
}

bool StartSimProcess(SimProcess& process, const std::vector<std::string>& args, std::string* error) {
    testsupport::RunSpec setup;
    setup.args = args;
    setup.keepErrors = true;
    testsupport::Child child;
    if (!testsupport::StartChild(QSA_BUILD_DIR "/qsasim", setup, child)) {
        *error = std::string("cannot start qsasim: ") + std::strerror(errno);
        return false;
    }
    close(child.inFd);  // the simulator reads no console input
    process.pid = child.pid;
    process.stdoutFd = child.outFd;
    std::string line;
    if (!ReadFirstLine(process.stdoutFd, &line) || !ParseFirstLine(line, process)) {
        *error = "qsasim did not announce its port (first line '" + line + "')";
        // Kills and reaps the child, so no simulator outlives a failed start.
        StopSimProcess(process);
        return false;
    }
    return true;
}

int WaitSimProcess(SimProcess& process, int timeoutMs) {
    if (process.pid <= 0) return process.exitStatus;
    uint64_t deadline = NowMs() + static_cast<uint64_t>(timeoutMs);
    for (;;) {
        int status = 0;
        pid_t done = waitpid(process.pid, &status, WNOHANG);
        if (done == process.pid) {
            Reap(process, status);
            return process.exitStatus;
        }
        // Returns -1 on timeout and on a waitpid error alike, and the process stays recorded as
        // running.
        if (done < 0 || NowMs() >= deadline) return -1;
        usleep(kWaitSliceMs * 1000);
    }
}

int StopSimProcess(SimProcess& process) {
    if (process.pid <= 0) return process.exitStatus;
    // SIGTERM first, so the simulator gets up to kStopTimeoutMs to save its state before the
    // SIGKILL and blocking wait.
    kill(process.pid, SIGTERM);
    if (WaitSimProcess(process, kStopTimeoutMs) >= 0) return process.exitStatus;
    kill(process.pid, SIGKILL);
    int status = 0;
    waitpid(process.pid, &status, 0);
    Reap(process, status);
    return process.exitStatus;
}
