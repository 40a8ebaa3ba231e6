// The console over the standard streams and the terminal driver.
//
// Input is read with read(2) one byte at a time, never through stdio, so a
// line input and a later single-key input share no hidden buffer. A single
// key on a terminal needs non-canonical mode (no Enter); the previous mode
// is always put back, also when the user presses Ctrl-C while the program
// waits, since a shell left without line editing or echo is unusable.
//
// Every input also returns on a stop request (platform/stop.h), as if the
// input had ended: the run must not wait at a prompt for a key that a
// stopped run no longer needs.
#include "platform/console.h"

#include <csignal>
#include <cstdio>
#include <cstring>

#include <errno.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "platform/stop.h"

namespace platform {

namespace {

constexpr int kInterruptExitCode = 1;
// How soon a waiting input notices a stop whose signal interrupted nothing.
constexpr int kStopCheckMs = 100;

struct termios savedTerminal;
volatile std::sig_atomic_t terminalChanged = 0;
void (*interruptHook)() = nullptr;

void RestoreTerminal() {
    if (terminalChanged) {
        tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
        terminalChanged = 0;
    }
}

// Runs in signal context: only async-signal-safe calls.
extern "C" void OnInterrupt(int) {
    RestoreTerminal();
    if (interruptHook != nullptr) interruptHook();
    _exit(kInterruptExitCode);
}

// SIGINT still has its default action: no handler of the program's own.
bool InterruptEndsTheProcess() {
    struct sigaction current {};
    return sigaction(SIGINT, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
           current.sa_handler == SIG_DFL;
}

void SetInterruptAction(struct sigaction* previous) {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, previous);
}

// One byte from standard input; false at end of input, on an error, or
// once a stop is requested.
bool ReadByte(unsigned char* byte) {
    for (;;) {
        if (StopRequested()) return false;
        pollfd input{STDIN_FILENO, POLLIN, 0};
        const int ready = poll(&input, 1, kStopCheckMs);
        if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
        // Readable, at its end, or broken: the read tells which.
        const ssize_t got = read(STDIN_FILENO, byte, 1);
        if (got == 1) return true;
        if (got < 0 && errno == EINTR) continue;
        return false;
    }
}

int ReadKeyByte() {
    unsigned char byte = 0;
    return ReadByte(&byte) ? byte : 0;
}

int ReadKeyFromTerminal(bool echo) {
    if (tcgetattr(STDIN_FILENO, &savedTerminal) != 0) return ReadKeyByte();
    struct termios keyMode = savedTerminal;
    keyMode.c_lflag &= ~static_cast<tcflag_t>(ICANON);
    if (echo) {
        keyMode.c_lflag |= ECHO;
    } else {
        keyMode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    }
    keyMode.c_cc[VMIN] = 1;
    keyMode.c_cc[VTIME] = 0;

    // Without a handler of the program's own, Ctrl-C would end the process
    // with the terminal still in key mode.
    struct sigaction previous {};
    // (A stop request handler is one: it ends the read, which restores.)
    const bool temporaryHandler = InterruptEndsTheProcess();
    if (temporaryHandler) SetInterruptAction(&previous);
    terminalChanged = 1;
    tcsetattr(STDIN_FILENO, TCSANOW, &keyMode);
    const int key = ReadKeyByte();
    RestoreTerminal();
    if (temporaryHandler) sigaction(SIGINT, &previous, nullptr);
    return key;
}

}  // namespace

void ConsoleWrite(const char* text, std::size_t length) {
    std::fflush(stdout);  // keep order with any stdio output
    while (length > 0) {
        const ssize_t written = write(STDOUT_FILENO, text, length);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        text += written;
        length -= static_cast<std::size_t>(written);
    }
}

void ConsoleReadLine(char* buffer, std::size_t size) {
    if (buffer == nullptr || size == 0) return;
    std::size_t kept = 0;
    unsigned char byte = 0;
    while (ReadByte(&byte) && byte != '\n') {
        if (kept + 1 < size) buffer[kept++] = static_cast<char>(byte);
    }
    // A line typed into a pipe from a Windows tool ends in CR LF.
    if (kept > 0 && buffer[kept - 1] == '\r') --kept;
    buffer[kept] = '\0';
}

int ConsoleReadKey(bool echo) {
    if (isatty(STDIN_FILENO)) return ReadKeyFromTerminal(echo);
    // Not a terminal: a key is the next byte. Echo it so a transcript of a
    // scripted run shows the answer as a typed one would.
    const int key = ReadKeyByte();
    if (echo && key != 0) {
        const char shown = static_cast<char>(key);
        ConsoleWrite(&shown, 1);
    }
    return key;
}

void ConsoleSetTitle(const char* title) {
    if (title == nullptr || !isatty(STDOUT_FILENO)) return;
    ConsoleWrite("\033]0;", 4);
    ConsoleWrite(title, std::strlen(title));
    ConsoleWrite("\007", 1);
}

void ConsoleFlashWindow() {}

void ConsoleInstallInterruptHandler(void (*onInterrupt)()) {
    interruptHook = onInterrupt;
    SetInterruptAction(nullptr);
}

}  // namespace platform
