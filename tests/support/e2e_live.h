#pragma once
// qsaupdate running in the background, for tests that act while it runs:
// wait for a console text, interrupt it (Ctrl-C), stop its instrument.
// Standard input stays open, so the program waits at its key prompts.
#include <string>

#include "tests/support/run_process.h"

namespace e2e {

struct LiveRun {
    int pid = -1;
    int inFd = -1;
    int outFd = -1;
    std::string output;
    int exitCode = -1;  // -1 while running or when ended by a signal
    int signal = 0;
    LiveRun() = default;
    LiveRun(const LiveRun&) = delete;
    LiveRun& operator=(const LiveRun&) = delete;
    ~LiveRun();  // kills a run that is still going
};

bool StartLive(LiveRun& run, const std::string& path, const testsupport::RunSpec& setup);
// Collects output until it holds text; false when the time ran out or the
// program ended first.
bool WaitForOutput(LiveRun& run, const std::string& text, int timeoutMs);
// Typed on the program's standard input.
void Type(LiveRun& run, const std::string& text);
// SIGINT, as Ctrl-C in the console would send.
void Interrupt(LiveRun& run);
// Waits for the end, collecting output; false (and the run killed) on timeout.
bool WaitForEnd(LiveRun& run, int timeoutMs);

// A serial line with nobody at the other end: requests vanish, nothing
// ever answers. The path is the device a COM port can be mapped to.
struct SilentLine {
    int masterFd = -1;
    std::string path;
    SilentLine() = default;
    SilentLine(const SilentLine&) = delete;
    SilentLine& operator=(const SilentLine&) = delete;
    ~SilentLine();
};
bool OpenSilentLine(SilentLine& line);

}  // namespace e2e
