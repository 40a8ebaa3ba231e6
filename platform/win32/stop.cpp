// Stop requests on Windows: Ctrl-C, Ctrl-Break, closing the console window,
// logging off and shutting down reach a handler that the system runs on a
// thread of its own. It sets the flag that the run reads between its
// exchanges and cancels a console read that waits for a key or a line.
//
// Ctrl-C and Ctrl-Break leave the process running after the handler; the
// run ends on its own. A close, log-off or shut-down ends the process as
// soon as the handler returns, and at the latest 5 s after the event: the
// handler therefore waits until the run notes that its result is logged and
// its record row written, or until that time is nearly up.
#include "platform/stop.h"

#include <windows.h>

#include "platform/win32/stop_event.h"

namespace platform {
namespace {

// The system gives 5 s after a close; the margin lets the handler return
// before it is cut off.
constexpr DWORD kCloseGraceMs = 4500;
// While the handler waits, a console read that began after the first
// cancel is cancelled again.
constexpr DWORD kCancelEveryMs = 100;

volatile LONG stopRequested = 0;
HANDLE stopEvent = nullptr;  // manual reset, set by the first request
HANDLE runEnded = nullptr;   // manual reset, set by NoteRunEnded

bool EndsTheProcess(DWORD type) {
    return type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT;
}

// A read of standard input that waits for a key or a line fails at once.
void CancelConsoleInput() { CancelIoEx(GetStdHandle(STD_INPUT_HANDLE), nullptr); }

// Without the event (its creation failed) the whole time is given.
void WaitForRunEnd() {
    for (DWORD waited = 0; waited < kCloseGraceMs; waited += kCancelEveryMs) {
        if (runEnded == nullptr) {
            Sleep(kCancelEveryMs);
        } else if (WaitForSingleObject(runEnded, kCancelEveryMs) == WAIT_OBJECT_0) {
            return;
        }
        CancelConsoleInput();
    }
}

BOOL WINAPI OnStopRequest(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && !EndsTheProcess(type)) return FALSE;
    const bool first = InterlockedExchange(&stopRequested, 1) == 0;
    if (stopEvent != nullptr) SetEvent(stopEvent);
    CancelConsoleInput();
    if (EndsTheProcess(type)) {
        WaitForRunEnd();
        return TRUE;
    }
    // A repeated Ctrl-C goes on to the handler installed before this one
    // (ConsoleInstallInterruptHandler's), which ends the process at once.
    return first ? TRUE : FALSE;
}

}  // namespace

HANDLE win32::StopEvent() { return stopEvent; }

// Handlers run newest first: installed after the console's own, this one
// sees every request first.
void InstallStopRequests() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    runEnded = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnStopRequest, TRUE);
}

bool StopRequested() { return InterlockedCompareExchange(&stopRequested, 0, 0) != 0; }

void NoteRunEnded() {
    if (runEnded != nullptr) SetEvent(runEnded);
}

}  // namespace platform
