// Time on POSIX: the monotonic clock as a wrapping millisecond tick, plain
// pauses, and the local wall clock.
#include "platform/clock.h"

#include <time.h>

#include <cerrno>

namespace platform {

namespace {
constexpr long kNanosPerMs = 1000000;
constexpr uint32_t kMsPerSecond = 1000;
// Any non-zero value: there is nothing behind an event here.
constexpr EventHandle kDummyEvent = 1;
}  // namespace

uint32_t TickCount() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * kMsPerSecond + static_cast<uint64_t>(ts.tv_nsec / kNanosPerMs);
    return static_cast<uint32_t>(ms);
}

void SleepMs(uint32_t milliseconds) {
    timespec want{static_cast<time_t>(milliseconds / kMsPerSecond),
                  static_cast<long>(milliseconds % kMsPerSecond) * kNanosPerMs};
    timespec left{};
    while (nanosleep(&want, &left) != 0 && errno == EINTR) want = left;
}

EventHandle EventCreate() { return kDummyEvent; }

void EventClose(EventHandle) {}

// No window messages to dispatch and nobody signals the event: a pause.
void PumpWait(uint32_t milliseconds, EventHandle) { SleepMs(milliseconds); }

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
