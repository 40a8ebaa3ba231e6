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
void CloseLog();
// The last line logged that holds more than blanks, its trailing blanks
// cut ("" before the first): what a failed step said last.
const char* LastLoggedLine();

void ReadConsoleLine(char* buffer, std::size_t size);
int ReadKeyNoEcho();
int ReadKeyEcho();
