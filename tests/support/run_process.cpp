/*
 * Starts test programs with fork and execve, feeding standard input through one pipe and
 * collecting standard output, and usually standard error, through another. RunProgram runs a
 * program to its end under a timeout, while StartChild leaves it running for callers that talk to
 * it themselves. Everything execve needs is built before fork, so the child only swaps
 * descriptors, changes folder and execs. The file and environment helpers serve the same tests.
 */
#include "tests/support/run_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace testsupport {

namespace {

// Everything the child needs is made before fork: the child of a threaded
// process may only make async-signal-safe calls.
[[noreturn]] void ChildExec(const char* path, const RunSpec& setup, char** argv, char** envp, int inFd, int outFd) {
    // With an output device, the device replaces the output pipe in the child; failing to open it
    // exits with 126.
    if (!setup.outputDevice.empty()) outFd = open(setup.outputDevice.c_str(), O_RDWR | O_NOCTTY);
    if (outFd < 0) _exit(126);
    // dup2 clears close-on-exec on the copies, so after execve only descriptors 0 to 2 remain of
    // the O_CLOEXEC pipes.
    dup2(inFd, 0);
    dup2(outFd, 1);
    if (!setup.keepErrors) dup2(outFd, 2);
    // Exit code 126 means the setup failed and 127 means execve failed; both show up as the run's
    // exitCode.
    if (!setup.workDir.empty() && chdir(setup.workDir.c_str()) != 0) _exit(126);
    execve(path, argv, envp);
    _exit(127);
}

// Ours, with the setup's variables added or replaced.
std::vector<std::string> ChildEnvironment(const RunSpec& setup) {
    // Inherited entries whose name the setup lists are dropped, and the setup's pairs are appended
    // in order. A pair with an empty value still sets the variable, to an empty string.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& kv : setup.env) replaced = replaced || kv.first == name;
        if (!replaced) env.push_back(entry);
    }
    for (const auto& [name, value] : setup.env) env.push_back(name + "=" + value);
    return env;
}

// The NULL-ended pointer array execve wants.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    // The pointers point into texts, which must stay alive and unchanged until execve; hence the
    // non-const reference.
    std::vector<char*> pointers;
    for (auto& t : texts) pointers.push_back(t.data());
    pointers.push_back(nullptr);
    return pointers;
}

void ClosePipe(int fds[2]) {
    close(fds[0]);
    close(fds[1]);
}

}  // namespace

// With an output device, the parent closes its read end and outFd is -1. The setup's input goes
// out in one write.
bool StartChild(const std::string& path, const RunSpec& setup, Child& child) {
    int inPipe[2];
    int outPipe[2];
    if (pipe2(inPipe, O_CLOEXEC) != 0) return false;
    if (pipe2(outPipe, O_CLOEXEC) != 0) {
        ClosePipe(inPipe);
        return false;
    }
    std::vector<std::string> argTexts{path};
    argTexts.insert(argTexts.end(), setup.args.begin(), setup.args.end());
    std::vector<std::string> envTexts = ChildEnvironment(setup);
    std::vector<char*> argv = Pointers(argTexts);
    std::vector<char*> envp = Pointers(envTexts);
    // A child that ends early must not kill us with SIGPIPE as we type.
    signal(SIGPIPE, SIG_IGN);
    const pid_t pid = fork();
    if (pid == 0) ChildExec(path.c_str(), setup, argv.data(), envp.data(), inPipe[0], outPipe[1]);
    close(inPipe[0]);
    close(outPipe[1]);
    if (pid < 0 || !setup.outputDevice.empty()) close(outPipe[0]);
    if (pid < 0) {
        close(inPipe[1]);
        return false;
    }
    child.pid = pid;
    child.inFd = inPipe[1];
    child.outFd = setup.outputDevice.empty() ? outPipe[0] : -1;
    // The input is small: it fits the pipe.
    if (!setup.input.empty()) {
        ssize_t ignored = write(child.inFd, setup.input.data(), setup.input.size());
        (void)ignored;
    }
    return true;
}

// Standard input is closed right away, so the child sees end of input after the setup's text. The
// loop polls for at most one second at a time, and read returns 0 once every writer of the pipe
// has closed it.
RunResult RunProgram(const std::string& path, const RunSpec& setup) {
    RunResult result;
    const auto start = std::chrono::steady_clock::now();
    Child child;
    if (!StartChild(path, setup, child)) return result;
    // Closing the input means end of input.
    close(child.inFd);

    const auto deadline = start + std::chrono::seconds(setup.timeoutSeconds);
    char buffer[4096];
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            result.timedOut = true;
            // The killed child is still reaped below, so signal becomes SIGKILL and exitCode stays
            // -1.
            kill(child.pid, SIGKILL);
            break;
        }
        const int waitMs = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
        pollfd p{child.outFd, POLLIN, 0};
        const int ready = poll(&p, 1, waitMs > 1000 ? 1000 : waitMs);
        if (ready <= 0) continue;
        const ssize_t n = read(child.outFd, buffer, sizeof buffer);
        if (n <= 0) break;
        result.output.append(buffer, static_cast<size_t>(n));
    }
    close(child.outFd);
    int status = 0;
    waitpid(child.pid, &status, 0);
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    // Measured from before the start, so it includes process creation.
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
}

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    // A file that cannot be opened yields an empty string, the same as an empty file.
    out << in.rdbuf();
    return out.str();
}

bool FileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::vector<std::pair<std::string, std::string>> PortsEnv(const std::string& com1Device) {
    std::vector<std::pair<std::string, std::string>> env;
    env.emplace_back("QSA_COM1", com1Device);
    // COM2 to COM8 are set to empty strings, so values from the test's own environment never reach
    // the child.
    for (int n = 2; n <= 8; ++n) env.emplace_back("QSA_COM" + std::to_string(n), "");
    // No USB adapter of the machine becomes COM9 and up.
    env.emplace_back("QSA_DEV_DIR", "");
    return env;
}

}  // namespace testsupport
