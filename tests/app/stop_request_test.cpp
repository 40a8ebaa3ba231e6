// Stop requests on POSIX: SIGINT, SIGTERM and SIGHUP only ask the run to
// stop, and every wait the run can be in (a pause, a key prompt, a typed
// line) ends soon after, whichever thread the signal lands on. A second
// request goes to the console's interrupt handler, which ends the process.
// Each case runs in a forked child: the request is for the whole process.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "report/console.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/stop.h"
#include "tests/support/console_stdin.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kRequestAfter = std::chrono::milliseconds(300);
// The run's promise: a stop is honoured within 2 s.
constexpr auto kStopWithin = std::chrono::milliseconds(2000);
constexpr uint32_t kLongPauseMs = 20000;

// Sends the signal to this process from another thread, so the waiting
// thread is not necessarily the one the signal interrupts.
void RequestLater(int signalNumber) {
    std::thread([signalNumber] {
        std::this_thread::sleep_for(kRequestAfter);
        kill(getpid(), signalNumber);
    }).detach();
}

// Exits 0 when the wait ended within the promise after the request and the
// request is on record; says what went wrong otherwise.
void ExitAfterWaiting(int signalNumber, void (*wait)()) {
    platform::InstallStopRequests();
    RequestLater(signalNumber);
    const Clock::time_point start = Clock::now();
    wait();
    const auto took = Clock::now() - start;
    if (!platform::StopRequested()) {
        std::fprintf(stderr, "no stop request noted\n");
        std::_Exit(2);
    }
    if (took > kRequestAfter + kStopWithin) {
        std::fprintf(stderr, "the wait took %lld ms\n",
                     static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
        std::_Exit(3);
    }
    std::_Exit(0);
}

struct WaitCase {
    const char* name;
    int signalNumber;
    void (*wait)();
};

const WaitCase kWaits[] = {
    {"pause after a reset, SIGTERM", SIGTERM, [] { platform::SleepMs(kLongPauseMs); }},
    {"pause after a reset, SIGHUP", SIGHUP, [] { platform::SleepMs(kLongPauseMs); }},
    {"key prompt, SIGINT", SIGINT, [] { ReadKeyNoEcho(); }},
    {"address prompt, SIGTERM", SIGTERM,
     [] {
         char line[32];
         ReadConsoleLine(line, sizeof line);
     }},
};

TEST(StopRequestsDeathTest, EveryWaitEndsSoonAfterTheRequest) {
    testsupport::StdinFromTerminal terminal;  // nobody types
    ASSERT_TRUE(terminal.ok());
    for (const WaitCase& c : kWaits) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(ExitAfterWaiting(c.signalNumber, c.wait), testing::ExitedWithCode(0), "");
        // A key prompt cut short puts the line mode back.
        EXPECT_TRUE(terminal.Canonical());
        EXPECT_TRUE(terminal.Echoing());
    }
}

void MarkInterrupted() { testsupport::SignalSafeWriteError("interrupt hook ran"); }

TEST(StopRequestsDeathTest, ASecondRequestEndsTheProcessAtOnce) {
    EXPECT_EXIT(
        {
            platform::ConsoleInstallInterruptHandler(MarkInterrupted);
            platform::InstallStopRequests();
            kill(getpid(), SIGINT);
            if (!platform::StopRequested()) std::_Exit(2);  // the first one only asks
            kill(getpid(), SIGTERM);
            std::this_thread::sleep_for(kStopWithin);
            std::_Exit(3);
        },
        testing::ExitedWithCode(1), "interrupt hook ran");
}

}  // namespace
