// Time on POSIX: the monotonic clock as a wrapping millisecond tick, plain
// pauses, and the local wall clock.
#include "platform/clock.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/stop.h"

namespace platform {

namespace {
constexpr long kNanosPerMs = 1000000;
constexpr int64_t kNanosPerSecond = 1000000000;
constexpr uint32_t kMsPerSecond = 1000;
// How soon a pause notices a stop request whose signal interrupted nothing.
constexpr uint32_t kStopCheckMs = 100;
// Any non-zero value: there is nothing behind an event here.
constexpr EventHandle kDummyEvent = 1;

int64_t MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * kNanosPerSecond + ts.tv_nsec;
}

// The whole time, whatever signals come meanwhile.
void FullPause(uint32_t milliseconds) {
    timespec want{static_cast<time_t>(milliseconds / kMsPerSecond),
                  static_cast<long>(milliseconds % kMsPerSecond) * kNanosPerMs};
    timespec left{};
    while (nanosleep(&want, &left) != 0 && errno == EINTR) want = left;
}

}  // namespace

uint32_t TickCount() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * kMsPerSecond + static_cast<uint64_t>(ts.tv_nsec / kNanosPerMs);
    return static_cast<uint32_t>(ms);
}

// The run's long waits (after a reset, a speed change, an erase) end early
// on a stop request, so a stopped run ends within moments. Otherwise they
// last at least their time to the nanosecond: the instrument is not ready
// a moment sooner.
void SleepMs(uint32_t milliseconds) {
    const int64_t deadline = MonotonicNs() + int64_t{milliseconds} * kNanosPerMs;
    for (;;) {
        const int64_t left = deadline - MonotonicNs();
        if (StopRequested() || left <= 0) return;
        const int64_t slice = std::min(left, int64_t{kStopCheckMs} * kNanosPerMs);
        timespec want{static_cast<time_t>(slice / kNanosPerSecond), static_cast<long>(slice % kNanosPerSecond)};
        nanosleep(&want, nullptr);  // a stop signal cuts it short
    }
}

EventHandle EventCreate() { return kDummyEvent; }

void EventClose(EventHandle) {}

// No window messages to dispatch and nobody signals the event: a pause.
// The exchange's short polls keep their length on a stop, so a packet
// already arriving is read at the pace the wire sets, never in a spin.
void PumpWait(uint32_t milliseconds, EventHandle) { FullPause(milliseconds); }

LocalDateTime LocalNow() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    LocalDateTime now;
    now.year = local.tm_year + 1900;
    now.month = local.tm_mon + 1;
    now.day = local.tm_mday;
    now.hour = local.tm_hour;
    now.minute = local.tm_min;
    now.second = local.tm_sec;
    now.millisecond = static_cast<int>(ts.tv_nsec / kNanosPerMs);
    return now;
}

}  // namespace platform
