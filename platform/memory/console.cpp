// The console as a text given in advance; output is thrown away unless a
// test asks to see it, since the fuzz programs look at results, not at what
// would have been shown.
#include "platform/console.h"

#include <string>
#include <vector>

#include "platform/memory/internal.h"
#include "platform/memory/memory_platform.h"
#include "platform/stop.h"

namespace platform {
namespace {

std::string input;
std::size_t readPosition = 0;
bool capturing = false;
std::string output;
std::vector<std::string> titles;
int flashes = 0;

// Next character of the input, or -1 at its end; a stop request ends the
// input as it ends a real console's wait.
int NextChar() {
    if (readPosition >= input.size() || StopRequested()) return -1;
    return static_cast<unsigned char>(input[readPosition++]);
}

}  // namespace

namespace memory {

void ResetConsole() {
    input.clear();
    readPosition = 0;
    capturing = false;
    output.clear();
    titles.clear();
    flashes = 0;
}

std::vector<std::string> TakeConsoleTitles() {
    std::vector<std::string> taken;
    taken.swap(titles);
    return taken;
}

int ConsoleFlashes() { return flashes; }

void CaptureConsole(bool capture) { capturing = capture; }

std::string TakeConsoleOutput() {
    std::string taken;
    taken.swap(output);
    return taken;
}

void SetConsoleInput(const char* text, std::size_t length) {
    input.assign(text, length);
    readPosition = 0;
}

}  // namespace memory

void ConsoleWrite(const char* text, std::size_t length) {
    if (capturing && text != nullptr) output.append(text, length);
}

void ConsoleReadLine(char* buffer, std::size_t size) {
    if (buffer == nullptr || size == 0) return;
    std::size_t kept = 0;
    for (int c = NextChar(); c != -1 && c != '\n'; c = NextChar()) {
        if (c == '\r') continue;
        if (kept + 1 < size) buffer[kept++] = static_cast<char>(c);
    }
    buffer[kept] = '\0';
}

int ConsoleReadKey(bool) {
    const int c = NextChar();
    return c == -1 ? 0 : c;
}

void ConsoleSetTitle(const char* title) {
    if (title != nullptr) titles.emplace_back(title);
}

void ConsoleFlashWindow() { ++flashes; }

void ConsoleInstallInterruptHandler(void (*)()) {}

}  // namespace platform
