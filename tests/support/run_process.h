#pragma once
// Runs a program as a technician would: arguments, typed input on a pipe,
// a working directory, extra environment; collects its console output.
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
};

struct RunResult {
    int exitCode = -1;     // -1 when killed by a signal or the timeout
    int signal = 0;
    bool timedOut = false;
    std::string output;    // standard output and standard error, interleaved
    double seconds = 0;
};

RunResult RunProgram(const std::string& path, const RunSpec& setup);

// For starting a child by hand: its environment (ours with the setup's
// variables added or replaced) and the NULL-ended pointer array execve
// wants. Built before fork, since the child of a threaded process may only
// make async-signal-safe calls.
std::vector<std::string> ChildEnvironment(const RunSpec& setup);
std::vector<char*> Pointers(std::vector<std::string>& texts);

// A fresh empty folder under the system's temporary folder.
std::string MakeTempDir(const std::string& prefix);
std::string ReadWholeFile(const std::string& path);
bool FileExists(const std::string& path);

// The environment that maps COM1 to the given device and every other port
// to nothing, so a test never touches a real serial port of the machine.
std::vector<std::pair<std::string, std::string>> PortsEnv(const std::string& com1Device);

}  // namespace testsupport
