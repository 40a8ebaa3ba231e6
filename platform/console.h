#pragma once
// The console: immediate output and the three kinds of input. Once a stop
// is requested (platform/stop.h), an input returns at once as if the input
// had ended.
#include <cstddef>

namespace platform {

// Writes text to the console at once (no buffering left behind).
void ConsoleWrite(const char* text, std::size_t length);
// Reads one line into buffer (at most size - 1 characters kept, the line
// feed dropped, the rest of a longer line discarded); empty at end of input.
void ConsoleReadLine(char* buffer, std::size_t size);
// Waits for one key press without Enter; shows it when echo is set. At end
// of input returns 0, which matches no answer.
int ConsoleReadKey(bool echo);
// The console window's title. On a terminal it is set with the xterm
// escape sequence, and only when standard output is the terminal itself:
// a pipe or a file never receives it.
void ConsoleSetTitle(const char* title);
// Draws attention to a finished window (the task bar button flashes on
// Windows); nothing where there is no such thing.
void ConsoleFlashWindow();
// Restores the terminal and exits with the given code on Ctrl-C, after
// running the given hook (which must only do async-signal-safe work). With
// stop requests installed after it (platform/stop.h) it serves a repeated
// request only.
void ConsoleInstallInterruptHandler(void (*onInterrupt)());

}  // namespace platform
