/*
 * Replaces the process's standard input (descriptor 0) with either a pipe preloaded with text or
 * the slave side of a pseudo-terminal, and puts the previous descriptor back in the destructor.
 * SwapStdin keeps a duplicate of the old descriptor 0 and RestoreStdin puts it back; saved_ of 0
 * or more marks a successful swap. For the terminal, the test writes keys to the master side,
 * reads the echo back from it, and reads the slave's local modes to see whether the code under
 * test has left line mode.
 */
#include "tests/support/console_stdin.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace testsupport {

namespace {

int SwapStdin(int replacement) {
    // Returns a duplicate of the old descriptor 0, or -1; when dup2 fails the duplicate is closed
    // again and descriptor 0 is left unchanged.
    const int saved = dup(STDIN_FILENO);
    if (saved < 0) return -1;
    if (dup2(replacement, STDIN_FILENO) < 0) {
        close(saved);
        return -1;
    }
    return saved;
}

void RestoreStdin(int saved) {
    // A negative value means nothing was swapped, so both destructors can call this
    // unconditionally.
    if (saved < 0) return;
    dup2(saved, STDIN_FILENO);
    close(saved);
}

tcflag_t LocalModes(int fd) {
    struct termios modes {};
    // When tcgetattr fails the result is 0, so Canonical and Echoing report false and the
    // interrupt thread stops waiting at once.
    return tcgetattr(fd, &modes) == 0 ? modes.c_lflag : 0;
}

}  // namespace

StdinFromPipe::StdinFromPipe(const std::string& text) {
    int ends[2];
    if (pipe(ends) != 0) return;
    // Small texts fit the pipe's buffer, so the whole answer is written and
    // the writing end closed before anything reads.
    const ssize_t written = write(ends[1], text.data(), text.size());
    // With the writing end closed, a reader gets end of input right after the text.
    close(ends[1]);
    if (written == static_cast<ssize_t>(text.size())) saved_ = SwapStdin(ends[0]);
    // After dup2 descriptor 0 has its own reference to the read end, so this one is no longer
    // needed; on failure it is closed and saved_ stays -1.
    close(ends[0]);
}

StdinFromPipe::~StdinFromPipe() { RestoreStdin(saved_); }

StdinFromTerminal::StdinFromTerminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0) return;
    char name[128];
    // The slave cannot be opened before grantpt and unlockpt succeed; ptsname_r supplies its path.
    if (grantpt(master_) != 0 || unlockpt(master_) != 0 ||
        ptsname_r(master_, name, sizeof name) != 0) {
        close(master_);
        master_ = -1;
        return;
    }
    slave_ = open(name, O_RDWR | O_NOCTTY);
    if (slave_ < 0) return;
    struct termios modes {};
    tcgetattr(slave_, &modes);
    // Canonical mode and echo are set explicitly rather than trusting the pseudo-terminal's
    // defaults.
    modes.c_lflag |= ICANON | ECHO;
    tcsetattr(slave_, TCSANOW, &modes);
    saved_ = SwapStdin(slave_);
}

StdinFromTerminal::~StdinFromTerminal() {
    RestoreStdin(saved_);
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
}

bool StdinFromTerminal::Type(const std::string& keys) {
    // True only when every byte went out in one write.
    return write(master_, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
}

std::string StdinFromTerminal::Shown(int quietMs) {
    std::string shown;
    struct pollfd poller {master_, POLLIN, 0};
    char chunk[256];
    // Stops once nothing arrives for quietMs, or when a read ends or fails.
    while (poll(&poller, 1, quietMs) > 0) {
        const ssize_t got = read(master_, chunk, sizeof chunk);
        if (got <= 0) break;
        shown.append(chunk, static_cast<size_t>(got));
    }
    return shown;
}

bool StdinFromTerminal::Canonical() const { return (LocalModes(slave_) & ICANON) != 0; }
bool StdinFromTerminal::Echoing() const { return (LocalModes(slave_) & ECHO) != 0; }

void StdinFromTerminal::InterruptOnceInKeyMode() const {
    // The thread gets the descriptor number, not this object, which is why the terminal must
    // outlive it; SIGINT is sent after ten seconds even if line mode never ended.
    const int slave = slave_;
    std::thread([slave] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while ((LocalModes(slave) & ICANON) != 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        kill(getpid(), SIGINT);
    }).detach();
}

void SignalSafeWriteError(const char* text) {
    const ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
}

}  // namespace testsupport
