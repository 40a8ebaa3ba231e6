// Stop requests on POSIX: SIGINT (Ctrl-C), SIGTERM (a kill, a service
// manager, a shutdown) and SIGHUP (the terminal window was closed). The
// handler only sets a flag. The signals are installed without SA_RESTART,
// so a blocking read or sleep returns with EINTR at once; the waits also
// look at the flag in short slices, since a signal that lands just before a
// wait begins interrupts nothing.
#include "platform/stop.h"

#include <signal.h>

#include <csignal>

namespace platform {
namespace {

volatile std::sig_atomic_t stopRequested = 0;
bool installed = false;
// What SIGINT did before: a second request is passed on to it.
struct sigaction previousInterrupt {};

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

bool IsHandler(const struct sigaction& action) {
    return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN;
}

// Async-signal-safe only: the earlier handler (which restores the terminal
// and exits), or else the signal's default action.
void PassOn(int signalNumber) {
    if (IsHandler(previousInterrupt)) {
        previousInterrupt.sa_handler(signalNumber);
        return;
    }
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signalNumber, &fallback, nullptr);
    (void)raise(signalNumber);  // ends the process; nothing is left to report a failure to
}

extern "C" void OnStopSignal(int signalNumber) {
    if (stopRequested != 0) {
        PassOn(signalNumber);
        return;
    }
    stopRequested = 1;
}

}  // namespace

void InstallStopRequests() {
    if (installed) return;
    installed = true;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: blocking calls return at once
    for (const int signalNumber : kStopSignals) {
        sigaction(signalNumber, &action, signalNumber == SIGINT ? &previousInterrupt : nullptr);
    }
}

bool StopRequested() { return stopRequested != 0; }

// A closed terminal sends SIGHUP and leaves the process the time it needs.
void NoteRunEnded() {}

}  // namespace platform
