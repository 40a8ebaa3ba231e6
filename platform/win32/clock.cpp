// Time on Windows: the system tick, plain sleeps, and pauses that keep the
// thread's message queue moving.
#include "platform/clock.h"

#include <windows.h>

#include "platform/win32/stop_event.h"

namespace platform {
namespace {

constexpr DWORD kWaitForever = INFINITE;

HANDLE AsHandle(EventHandle event) { return reinterpret_cast<HANDLE>(event); }

void DispatchQueuedMessages() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

// Time still to wait after the ticks since lastTick have passed; lastTick
// moves on to now. Unsigned subtraction keeps a tick-count wrap harmless.
DWORD RemainingAfterTicks(DWORD remaining, DWORD& lastTick) {
    DWORD now = GetTickCount();
    DWORD passed = now - lastTick;
    lastTick = now;
    return (remaining != 0 && passed < remaining) ? remaining - passed : 0;
}

}  // namespace

uint32_t TickCount() { return GetTickCount(); }

// The run's long waits (after a reset, a speed change, an erase) end early
// on a stop request, so a stopped run ends within moments; otherwise a wait
// on the stop event lasts as a Sleep does.
void SleepMs(uint32_t milliseconds) {
    HANDLE stop = win32::StopEvent();
    if (stop == nullptr || WaitForSingleObject(stop, milliseconds) == WAIT_FAILED) Sleep(milliseconds);
}

EventHandle EventCreate() {
    // Auto-reset, not signalled, unnamed: each pause gets its own.
    return reinterpret_cast<EventHandle>(CreateEventA(nullptr, FALSE, FALSE, nullptr));
}

void EventClose(EventHandle event) {
    if (event != 0) CloseHandle(AsHandle(event));
}

// The whole call lasts the given time however many messages arrive: every
// wake-up for input dispatches the queue and waits again for what is left.
// Without an event (its creation failed) the wait is on the queue alone, and
// a wait that fails outright sleeps out the rest, so the exchange never loses
// its pauses and turns into a busy loop.
void PumpWait(uint32_t milliseconds, EventHandle event) {
    HANDLE handles[1] = {AsHandle(event)};
    DWORD handleCount = event != 0 ? 1 : 0;
    DWORD remaining = milliseconds;
    DWORD lastTick = GetTickCount();
    for (;;) {
        if (milliseconds != kWaitForever) remaining = RemainingAfterTicks(remaining, lastTick);
        DWORD result = MsgWaitForMultipleObjectsEx(handleCount, handles, remaining, QS_ALLINPUT,
                                                   MWMO_INPUTAVAILABLE);
        if (result == WAIT_OBJECT_0 + handleCount) {
            DispatchQueuedMessages();
            continue;
        }
        if (result == WAIT_IO_COMPLETION) continue;
        if (result == WAIT_FAILED && milliseconds != kWaitForever) {
            Sleep(RemainingAfterTicks(remaining, lastTick));
        }
        return;
    }
}

LocalDateTime LocalNow() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    LocalDateTime result;
    result.year = now.wYear;
    result.month = now.wMonth;
    result.day = now.wDay;
    result.hour = now.wHour;
    result.minute = now.wMinute;
    result.second = now.wSecond;
    result.millisecond = now.wMilliseconds;
    return result;
}

}  // namespace platform
