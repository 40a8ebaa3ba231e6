// A fake clock: every reading moves it on by a millisecond and every pause
// by its full length, so a loop that polls until a deadline always ends,
// after a few thousand turns at most, without any real waiting.
#include "platform/clock.h"

#include "platform/memory/internal.h"
#include "platform/memory/memory_platform.h"
#include "platform/stop.h"

namespace platform {
namespace {

constexpr uint32_t kTickPerReading = 1;
uint32_t tick = 0;
uint64_t waited = 0;

LocalDateTime DefaultLocalNow() {
    LocalDateTime now;
    now.year = 2026;
    now.month = 12;
    now.day = 6;
    now.hour = 1;
    now.minute = 8;
    now.second = 30;
    return now;
}
LocalDateTime localNow = DefaultLocalNow();

}  // namespace

namespace memory {

void ResetClock(uint32_t startTick) {
    tick = startTick;
    localNow = DefaultLocalNow();
    waited = 0;
}
void SetLocalNow(const LocalDateTime& now) { localNow = now; }
void AdvanceClock(uint32_t milliseconds) {
    tick += milliseconds;
    waited += milliseconds;
}
uint32_t CurrentTick() { return tick; }
uint64_t WaitedMs() { return waited; }

void Reset(uint32_t startTick) {
    ResetLinkEnds();
    ResetClock(startTick);
    ResetConsole();
    ResetStore();
    ResetStop();
}

}  // namespace memory

uint32_t TickCount() {
    tick += kTickPerReading;
    return tick;
}

// A stop ends the pause at once, as the real ones end within moments.
void SleepMs(uint32_t milliseconds) {
    if (!StopRequested()) memory::AdvanceClock(milliseconds);
}

EventHandle EventCreate() { return 1; }
void EventClose(EventHandle) {}
void PumpWait(uint32_t milliseconds, EventHandle) { memory::AdvanceClock(milliseconds); }

LocalDateTime LocalNow() { return localNow; }

}  // namespace platform
