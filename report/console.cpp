// The three output channels and the console inputs.
//
// Every message is formatted once into a fixed buffer and written verbatim,
// so a per-cent sign that arrives inside an argument (a file name, a text
// from the instrument) is shown and logged unchanged. Over-long texts are
// cut at 1023 characters.
//
// The log "uplog.txt" is opened lazily and kept open. It is written in
// binary and every line feed is stored as CR LF here, so a log written on
// any platform reads byte for byte like one written on Windows. Each message
// reaches the file in one append that the system places at the end: several
// updaters started from one folder share the log, and their messages may
// interleave but never tear or overwrite each other. Nothing is held back
// in a buffer, so a run that is interrupted or killed still leaves every
// logged line on disk. When the log cannot be opened the message reaches
// the console only and the next message tries again.
#include "report/console.h"

#include <cstdarg>
#include <cstdio>

#include "platform/append_file.h"
#include "platform/console.h"

namespace {

char logBuffer[kConsoleBufferSize];
char statusBuffer[kConsoleBufferSize];
char consoleBuffer[kConsoleBufferSize];
// A message with every line feed doubled to CR LF.
char logLineBuffer[2 * kConsoleBufferSize];
platform::AppendFile logFile = platform::kNoAppendFile;
char lastLoggedLine[kConsoleBufferSize];
// Whether the console's cursor stands at the start of an empty line: not
// after a prompt left open for the answer, nor after a status line, whose
// carriage return leaves its text under the cursor for the next output
// to overwrite. What the user types is not seen here, so a prompt counts
// as open even once answered.
bool atFreshLine = true;

// Every console write goes through here, to know where the cursor stands.
// A carriage return moves the cursor back but leaves the line's text.
void Show(const char* text, std::size_t length) {
    platform::ConsoleWrite(text, length);
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] == '\n') {
            atFreshLine = true;
        } else if (text[i] != '\r') {
            atFreshLine = false;
        }
    }
}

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
    if (logFile == platform::kNoAppendFile) logFile = platform::AppendFileOpen(kLogFileName);
    return logFile != platform::kNoAppendFile;
}

// Appends text with every line feed stored as CR LF, in one write; write
// failures are not reported, the run goes on.
void AppendToLog(const char* text, std::size_t length) {
    std::size_t stored = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] == '\n') logLineBuffer[stored++] = '\r';
        logLineBuffer[stored++] = text[i];
    }
    platform::AppendFileWrite(logFile, logLineBuffer, stored);
}

// Keeps the last line of text that holds more than blanks, without its
// trailing blanks: the run's closing line repeats a failure's reason.
void KeepLastLine(const char* text, std::size_t length) {
    std::size_t end = length;
    while (end > 0) {
        while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == ' ' || text[end - 1] == '\r')) --end;
        std::size_t start = end;
        while (start > 0 && text[start - 1] != '\n') --start;
        if (end > start) {
            std::snprintf(lastLoggedLine, sizeof lastLoggedLine, "%.*s", static_cast<int>(end - start), text + start);
            return;
        }
        end = start;
    }
}

}  // namespace

const char* LastLoggedLine() { return lastLoggedLine; }

void LogPrint(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    const std::size_t length = FormatInto(logBuffer, format, arguments);
    va_end(arguments);
    Show(logBuffer, length);
    KeepLastLine(logBuffer, length);
    if (OpenLog()) AppendToLog(logBuffer, length);
}

void StatusPrint(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    const std::size_t length = FormatInto(statusBuffer, format, arguments);
    va_end(arguments);
    // The carriage return leaves the cursor at the start of the line, so
    // the next output overwrites the status text.
    Show(statusBuffer, length);
    Show("\r", 1);
}

void ConsolePrint(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    const std::size_t length = FormatInto(consoleBuffer, format, arguments);
    va_end(arguments);
    Show(consoleBuffer, length);
}

void ConsoleToFreshLine() {
    if (!atFreshLine) Show("\n", 1);
}

void CloseLog() {
    if (logFile == platform::kNoAppendFile) return;
    platform::AppendFileClose(logFile);
    logFile = platform::kNoAppendFile;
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
    atFreshLine = false;  // the key is shown where the cursor stood
    return platform::ConsoleReadKey(true);
}
