/*
 * Runs a child program in the background through testsupport::StartChild, keeping its pid and the
 * input and output pipe descriptors in a LiveRun, so a test can type, wait for text, interrupt and
 * wait for the end. Collect is the only reader: it appends what arrives within one poll slice to
 * run.output and closes outFd when output ends. WaitForEnd reaps the child through Reap, which
 * records the exit code or signal and closes the input pipe; the destructor kills and reaps a
 * child still running. OpenSilentLine opens a pseudo-terminal whose slave path can be given to the
 * program as a serial device.
 */
#include "tests/support/e2e_live.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace e2e {
namespace {

// Waits are cut into 50 ms polls so the deadlines are checked between them.
constexpr int kPollSliceMs = 50;

long long NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The monotonic clock keeps deadlines unaffected by changes to the wall clock.
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Reads what is there within waitMs; false once the output has ended.
bool Collect(LiveRun& run, int waitMs) {
    if (run.outFd < 0) return false;
    pollfd p{run.outFd, POLLIN, 0};
    // A poll timeout or error means nothing yet, not an end, so the caller keeps waiting.
    if (poll(&p, 1, waitMs) <= 0) return true;
    char buffer[4096];
    const ssize_t n = read(run.outFd, buffer, sizeof buffer);
    // 0 is end of output and a negative value a read error; both close the pipe and set -1, so
    // later calls return false at once.
    if (n <= 0) {
        close(run.outFd);
        run.outFd = -1;
        return false;
    }
    run.output.append(buffer, static_cast<size_t>(n));
    return true;
}

void Reap(LiveRun& run, int status) {
    // At most one of these holds, so exitCode stays -1 for a run ended by a signal.
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    // Clearing pid ends the WaitForEnd loop and keeps the destructor from killing again.
    run.pid = -1;
    if (run.inFd >= 0) close(run.inFd);
    run.inFd = -1;
}

}  // namespace

LiveRun::~LiveRun() {
    if (pid > 0) {
        kill(pid, SIGKILL);
        int status = 0;
        // Waiting after SIGKILL keeps the child from being left a zombie.
        waitpid(pid, &status, 0);
    }
    if (inFd >= 0) close(inFd);
    if (outFd >= 0) close(outFd);
}

bool StartLive(LiveRun& run, const std::string& path, const testsupport::RunSpec& setup) {
    testsupport::Child child;
    if (!testsupport::StartChild(path, setup, child)) return false;
    run.pid = child.pid;
    run.inFd = child.inFd;
    run.outFd = child.outFd;
    return true;
}

bool WaitForOutput(LiveRun& run, const std::string& text, int timeoutMs) {
    const long long deadline = NowMs() + timeoutMs;
    while (run.output.find(text) == std::string::npos) {
        // False also when output ends before the text appeared, so a dead program does not wait
        // out the timeout.
        if (NowMs() >= deadline || !Collect(run, kPollSliceMs)) return false;
    }
    return true;
}

void Type(LiveRun& run, const std::string& text) {
    if (run.inFd < 0) return;
    // The result is ignored; a short write is not retried.
    ssize_t ignored = write(run.inFd, text.data(), text.size());
    (void)ignored;
}

void Interrupt(LiveRun& run) {
    if (run.pid > 0) kill(run.pid, SIGINT);
}

bool WaitForEnd(LiveRun& run, int timeoutMs) {
    const long long deadline = NowMs() + timeoutMs;
    while (run.pid > 0) {
        Collect(run, kPollSliceMs);
        int status = 0;
        // WNOHANG checks without blocking so output keeps being drained; a child writing more than
        // the pipe holds would block until it is read.
        if (waitpid(run.pid, &status, WNOHANG) == run.pid) {
            Reap(run, status);
            break;
        }
        if (NowMs() >= deadline) {
            // On timeout the child is killed and waited for, so pid is -1 afterwards.
            kill(run.pid, SIGKILL);
            waitpid(run.pid, &status, 0);
            Reap(run, status);
            return false;
        }
    }
    // What the program wrote just before it ended is still in the pipe.
    const long long drainUntil = NowMs() + 1000;
    // Drains for at most one second, or until output ends.
    while (Collect(run, kPollSliceMs) && NowMs() < drainUntil) {
    }
    return true;
}

SilentLine::~SilentLine() {
    if (masterFd >= 0) close(masterFd);
}

bool OpenSilentLine(SilentLine& line) {
    // O_CLOEXEC keeps the master from being inherited by children started later.
    line.masterFd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (line.masterFd < 0) return false;
    // On failure masterFd stays set and the destructor closes it.
    if (grantpt(line.masterFd) != 0 || unlockpt(line.masterFd) != 0) return false;
    const char* name = ptsname(line.masterFd);
    if (name == nullptr) return false;
    line.path = name;
    return true;
}

}  // namespace e2e
