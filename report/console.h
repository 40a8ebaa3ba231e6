#pragma once
// The three output channels and the console inputs.
#include <cstddef>

inline constexpr int kConsoleBufferSize = 1024;
inline constexpr const char* kLogFileName = "uplog.txt";

// Prints on the console and appends the same text to uplog.txt.
void LogPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Prints a status line followed by a carriage return; never logged.
void StatusPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Console only (prompts, banners, help, warnings that are not logged).
void ConsolePrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A line feed on the console alone, unless the cursor already stands at
// the start of a fresh line: a line that must stand on its own (the run's
// result) never follows an open prompt or overwrites a status line.
void ConsoleToFreshLine();
void CloseLog();
// The last line logged that holds more than blanks, its trailing blanks
// cut ("" before the first): what a failed step said last.
const char* LastLoggedLine();

void ReadConsoleLine(char* buffer, std::size_t size);
int ReadKeyNoEcho();
int ReadKeyEcho();
