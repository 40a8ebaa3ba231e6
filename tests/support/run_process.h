#pragma once
// The one way tests start a program (qsaupdate, qsasim, the build tools):
// arguments, typed input on a pipe, a working directory, extra environment;
// its console output on a pipe (or on a terminal the test holds).
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct RunSpec {
    std::vector<std::string> args;
    std::string input;  // written to standard input, which is then closed
    std::string workDir;
    std::vector<std::pair<std::string, std::string>> env;  // added or replaced
    int timeoutSeconds = 180;
    // When set, standard output and error go to this device (a terminal's
    // slave side) rather than to the pipe.
    std::string outputDevice;
    // Standard error stays this process's (the simulator's diagnostics
    // beside its announcement on standard output).
    bool keepErrors = false;
};

struct RunResult {
    int exitCode = -1;     // -1 when killed by a signal or the timeout
    int signal = 0;
    bool timedOut = false;
    std::string output;    // standard output and standard error, interleaved
    double seconds = 0;
};

RunResult RunProgram(const std::string& path, const RunSpec& setup);

// A started program: its standard input (the setup's input already
// written, still open) and its output (-1 with an outputDevice).
struct Child {
    int pid = -1;
    int inFd = -1;
    int outFd = -1;
};
bool StartChild(const std::string& path, const RunSpec& setup, Child& child);

std::string ReadWholeFile(const std::string& path);
bool FileExists(const std::string& path);

// The environment that maps COM1 to the given device and every other port
// to nothing, so a test never touches a real serial port of the machine.
std::vector<std::pair<std::string, std::string>> PortsEnv(const std::string& com1Device);

}  // namespace testsupport
