#pragma once
// Time: a wrapping millisecond tick, pauses, and the local wall clock.
#include <cstdint>

namespace platform {

// Milliseconds from a fixed point, monotonic, wrapping at 2^32.
uint32_t TickCount();
// A pause, ended early once a stop is requested (platform/stop.h): the
// run's long waits must not hold a stopped run.
void SleepMs(uint32_t milliseconds);

// A waitable event; the exchange creates a fresh unsignalled one for each
// pause and closes it afterwards.
using EventHandle = std::intptr_t;
EventHandle EventCreate();
void EventClose(EventHandle event);
// Pauses for the given time (or until the event is signalled), handling the
// thread's window messages meanwhile where the OS has them.
void PumpWait(uint32_t milliseconds, EventHandle event);

struct LocalDateTime {
    int year = 0;
    int month = 0;  // 1..12
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};
LocalDateTime LocalNow();

}  // namespace platform
