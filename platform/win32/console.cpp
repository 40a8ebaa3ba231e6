// Console input and output on Windows. Input is read through the standard
// input handle one character at a time, with no C library buffering in
// between, so a line read and a following key read never steal each other's
// characters. A redirected standard input (a file or a pipe) is read byte by
// byte with ReadFile.
//
// A stop request (platform/stop.h) cancels a waiting read and ends the
// input as if it had ended, so no prompt holds a stopped run.
#include "platform/console.h"

#include <windows.h>

#include <cstdio>

#include "platform/stop.h"

namespace platform {
namespace {

constexpr int kEndOfInput = -1;
constexpr DWORD kKeyModeClearedBits = ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT;
// The updater's failure code: an interrupted run has not completed.
constexpr UINT kInterruptExitCode = 1;

HANDLE InputHandle() { return GetStdHandle(STD_INPUT_HANDLE); }

// Console mode saved while a key read has line input switched off, so that
// an interrupt in the middle of that read can put it back.
DWORD savedInputMode = 0;
volatile LONG inputModeChanged = 0;
void (*interruptHook)() = nullptr;

bool IsConsole(HANDLE input, DWORD& mode) {
    return input != INVALID_HANDLE_VALUE && input != nullptr && GetConsoleMode(input, &mode);
}

// One character from the input, or kEndOfInput at its end, on failure or
// once a stop is requested.
int ReadOneChar(HANDLE input, bool console) {
    if (StopRequested()) return kEndOfInput;
    char c = 0;
    DWORD got = 0;
    BOOL ok = console ? ReadConsoleA(input, &c, 1, &got, nullptr)
                      : ReadFile(input, &c, 1, &got, nullptr);
    if (!ok || got != 1) return kEndOfInput;
    return static_cast<unsigned char>(c);
}

void RestoreInputMode() {
    if (InterlockedExchange(&inputModeChanged, 0) != 0) {
        SetConsoleMode(InputHandle(), savedInputMode);
    }
}

// Runs on a thread of its own that the system starts for the event, while
// the main thread may hold the C library's locks: ExitProcess would flush
// the streams and could wait on those locks for ever, so the process ends
// at once, as _exit does elsewhere.
BOOL WINAPI OnConsoleControl(DWORD controlType) {
    if (controlType != CTRL_C_EVENT && controlType != CTRL_BREAK_EVENT) return FALSE;
    RestoreInputMode();
    if (interruptHook != nullptr) interruptHook();
    TerminateProcess(GetCurrentProcess(), kInterruptExitCode);
    return TRUE;
}

}  // namespace

// Through the C library's stdout, so that the order of all console text is
// kept whoever writes it; flushed at once because prompts and status lines
// end without a line feed.
void ConsoleWrite(const char* text, std::size_t length) {
    if (text == nullptr || length == 0) return;
    std::fwrite(text, 1, length, stdout);
    std::fflush(stdout);
}

void ConsoleReadLine(char* buffer, std::size_t size) {
    if (buffer == nullptr || size == 0) return;
    std::fflush(stdout);
    HANDLE input = InputHandle();
    DWORD mode = 0;
    bool console = IsConsole(input, mode);
    std::size_t kept = 0;
    for (;;) {
        int c = ReadOneChar(input, console);
        if (c == kEndOfInput || c == '\n') break;
        // Enter on the console and CR LF files both bring a carriage return.
        if (c == '\r') continue;
        if (kept + 1 < size) buffer[kept++] = static_cast<char>(c);
    }
    buffer[kept] = '\0';
}

int ConsoleReadKey(bool echo) {
    std::fflush(stdout);
    HANDLE input = InputHandle();
    DWORD mode = 0;
    int c = kEndOfInput;
    if (IsConsole(input, mode)) {
        // Without line input the key comes at once; without echo input the
        // console does not show it, and we show it ourselves when asked.
        savedInputMode = mode;
        InterlockedExchange(&inputModeChanged, 1);
        SetConsoleMode(input, mode & ~kKeyModeClearedBits);
        c = ReadOneChar(input, true);
        RestoreInputMode();
    } else {
        c = ReadOneChar(input, false);
    }
    if (c == kEndOfInput) return 0;
    if (echo) {
        char shown = static_cast<char>(c);
        ConsoleWrite(&shown, 1);
    }
    return c;
}

void ConsoleSetTitle(const char* title) {
    if (title != nullptr) SetConsoleTitleA(title);
}

// A bench runs several windows; the one that finished asks to be looked at
// until the technician brings it to the front.
void ConsoleFlashWindow() {
    HWND window = GetConsoleWindow();
    if (window == nullptr) return;
    FLASHWINFO flash{};
    flash.cbSize = sizeof flash;
    flash.hwnd = window;
    flash.dwFlags = FLASHW_ALL | FLASHW_TIMERNOFG;
    FlashWindowEx(&flash);
}

void ConsoleInstallInterruptHandler(void (*onInterrupt)()) {
    interruptHook = onInterrupt;
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

}  // namespace platform
