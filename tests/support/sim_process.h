#pragma once
// Runs the qsasim executable as a child process for end-to-end tests:
//
//   SimProcess instrument;
//   ASSERT_TRUE(StartSimProcess(instrument, {"--save", dir, "--little-endian"}, &error)) << error;
//   setenv("QSA_COM1", instrument.ptyPath.c_str(), 1);   // or instrument.tcpPort
//   ... run qsaupdate ...
//   int status = StopSimProcess(instrument);   // SIGTERM; the state is in dir
//
// A SimProcess still running when it goes out of scope is stopped.
#include <cstdint>
#include <string>
#include <vector>

struct SimProcess {
    int pid = -1;
    int stdoutFd = -1;
    std::string ptyPath;    // from "PTY <path>"
    uint16_t tcpPort = 0;   // from "TCP 127.0.0.1:<port>"
    int exitStatus = -1;    // once it has ended: its exit code, or 128 + signal
    SimProcess() = default;
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;
    ~SimProcess();
};

// Starts QSA_BUILD_DIR/qsasim with the arguments and reads its first line.
bool StartSimProcess(SimProcess& process, const std::vector<std::string>& args, std::string* error);
// Sends SIGTERM and waits for the exit; returns the exit status (-1 if none ran).
int StopSimProcess(SimProcess& process);
// Waits up to timeoutMs for the process to end by itself; its exit status, or
// -1 while it is still running.
int WaitSimProcess(SimProcess& process, int timeoutMs);
