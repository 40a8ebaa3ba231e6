// The three output channels and the console inputs.
//
// Every message is formatted once into a fixed buffer and written verbatim,
// so a per-cent sign that arrives inside an argument (a file name, a text
// from the instrument) is shown and logged unchanged. Over-long texts are
// cut at 1023 characters.
//
// The log "uplog.txt" is opened lazily and kept open. It is written in
// binary and every line feed is stored as CR LF here, so a log written on
// any platform reads byte for byte like one written on Windows. It is
// flushed after every message: a run that is interrupted or killed still
// leaves every logged line on disk. When the log cannot be opened the
// message reaches the console only and the next message tries again.
#include "app/console.h"

#include <cstdarg>
#include <cstdio>

#include "platform/console.h"

namespace {

char logBuffer[kConsoleBufferSize];
char statusBuffer[kConsoleBufferSize];
char consoleBuffer[kConsoleBufferSize];
std::FILE* logFile = nullptr;

// Formats into buffer and returns the length of the text kept in it.
std::size_t FormatInto(char* buffer, const char* format, std::va_list arguments) {
    const int wanted = std::vsnprintf(buffer, kConsoleBufferSize, format, arguments);
    if (wanted < 0) {
        buffer[0] = '\0';
        return 0;
    }
    return wanted < kConsoleBufferSize ? static_cast<std::size_t>(wanted)
                                       : static_cast<std::size_t>(kConsoleBufferSize - 1);
}

bool OpenLog() {
    if (logFile == nullptr) logFile = std::fopen(kLogFileName, "ab");
    return logFile != nullptr;
}

// Appends text with every line feed stored as CR LF; write failures are not
// reported, the run goes on.
void AppendToLog(const char* text, std::size_t length) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] != '\n') continue;
        std::fwrite(text + start, 1, i - start, logFile);
        std::fwrite("\r\n", 1, 2, logFile);
        start = i + 1;
    }
    std::fwrite(text + start, 1, length - start, logFile);
    std::fflush(logFile);
}

}  // namespace

void LogPrint(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    const std::size_t length = FormatInto(logBuffer, format, arguments);
    va_end(arguments);
    platform::ConsoleWrite(logBuffer, length);
    if (OpenLog()) AppendToLog(logBuffer, length);
}

void StatusPrint(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    const std::size_t length = FormatInto(statusBuffer, format, arguments);
    va_end(arguments);
    // The carriage return leaves the cursor at the start of the line, so
    // the next output overwrites the status text.
    platform::ConsoleWrite(statusBuffer, length);
    platform::ConsoleWrite("\r", 1);
}

void ConsolePrint(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    const std::size_t length = FormatInto(consoleBuffer, format, arguments);
    va_end(arguments);
    platform::ConsoleWrite(consoleBuffer, length);
}

void CloseLog() {
    if (logFile == nullptr) return;
    std::fclose(logFile);
    logFile = nullptr;
}

// Console output is written at once (ConsoleWrite), but stray stdio output
// from elsewhere must also be visible before the program waits for input.
void ReadConsoleLine(char* buffer, std::size_t size) {
    std::fflush(stdout);
    platform::ConsoleReadLine(buffer, size);
}

int ReadKeyNoEcho() {
    std::fflush(stdout);
    return platform::ConsoleReadKey(false);
}

int ReadKeyEcho() {
    std::fflush(stdout);
    return platform::ConsoleReadKey(true);
}
