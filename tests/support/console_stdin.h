#pragma once
// Stand-ins for what sits on the updater's standard input: a pipe with typed
// answers (as in a scripted run), or a terminal (a pseudo-terminal in its
// normal line mode) for the single-key prompts. Each replaces descriptor 0
// for its lifetime and puts the previous one back afterwards.
#include <string>

namespace testsupport {

// Standard input reads the given text, then end of input.
class StdinFromPipe {
public:
    explicit StdinFromPipe(const std::string& text);
    ~StdinFromPipe();
    StdinFromPipe(const StdinFromPipe&) = delete;
    StdinFromPipe& operator=(const StdinFromPipe&) = delete;
    bool ok() const { return saved_ >= 0; }

private:
    int saved_ = -1;
};

// Standard input is a terminal in canonical mode with echo, as a console
// window is; the test types on it and reads what the terminal shows.
class StdinFromTerminal {
public:
    StdinFromTerminal();
    ~StdinFromTerminal();
    StdinFromTerminal(const StdinFromTerminal&) = delete;
    StdinFromTerminal& operator=(const StdinFromTerminal&) = delete;
    bool ok() const { return master_ >= 0 && saved_ >= 0; }

    bool Type(const std::string& keys);
    // What the terminal has shown (its echo) until it was quiet for quietMs.
    std::string Shown(int quietMs);
    // The terminal's current line mode and echo setting.
    bool Canonical() const;
    bool Echoing() const;
    // Sends SIGINT to this process from a detached thread as soon as the
    // terminal has left line mode (a key prompt is waiting), or after ten
    // seconds at the latest. The terminal must outlive the process.
    void InterruptOnceInKeyMode() const;

private:
    int master_ = -1;
    int slave_ = -1;
    int saved_ = -1;
};

// Async-signal-safe: writes text to standard error (for interrupt hooks).
void SignalSafeWriteError(const char* text);

}  // namespace testsupport
