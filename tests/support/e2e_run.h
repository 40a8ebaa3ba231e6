#pragma once
// One whole run: a fresh qsasim instrument (over a pty or TCP, its state
// saved at the end), the real qsaupdate executable against it with its
// arguments and typed input, in a working directory that receives uplog.txt.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/run_process.h"

namespace e2e {

// Generous: a full update takes about 20 s with the shipped pauses, most of
// it the pause after the final reset.
constexpr int kRunTimeoutSeconds = 240;

struct Scenario {
    std::vector<std::string> instrument;  // qsasim options besides --save and --tcp
    bool overTcp = false;                  // no serial port at all; the address is typed
    int comPort = 1;                       // the serial port the instrument hangs on
    // When set (comPort must then be another port): a second instrument on
    // COM1 with these qsasim options; its requests land in Outcome::decoyRequests.
    std::vector<std::string> decoyOnCom1;
    std::vector<std::string> args;         // qsaupdate's command line
    // Typed on standard input. "{ADDR}" becomes 127.0.0.1:<the simulator's port>.
    std::string input;
    std::string workDir;                   // empty: a fresh folder
    int timeoutSeconds = kRunTimeoutSeconds;
    std::string updater;                   // empty: UpdaterPath()
};

struct Outcome {
    int exitCode = -1;
    bool timedOut = false;
    double seconds = 0;
    std::string console;  // everything qsaupdate printed
    std::string log;      // uplog.txt afterwards ("" when it was not written)
    bool logExists = false;
    int simStatus = -1;   // qsasim's exit status: 0 unless the host broke a rule
    std::string workDir;
    std::string saveDir;  // the instrument's final state
    std::vector<std::string> requests;
    std::vector<std::string> decoyRequests;
};

// The end of a long console text, for failure messages.
std::string Tail(const std::string& text, size_t length = 1500);

// Replaces every "{ADDR}" in text.
std::string WithAddress(std::string text, uint16_t port);
// The environment that keeps qsaupdate off every real serial port: COM<port>
// (any number) on the given device (none when empty), every other absent.
std::vector<std::pair<std::string, std::string>> UpdaterEnv(const std::string& device, int port = 1);
// The qsaupdate of the end-to-end runs: the shipped program with shorter
// pauses after a speed change, an erase and a reset
// (tests/quick_updater/quick_pauses.h, kQuickPauses).
std::string UpdaterPath();
// The build's qsaupdate as it ships, with the instrument's pauses
// (kInstrumentPauses): for the runs that check those end to end.
std::string ShippedUpdaterPath();

// The log's lines must each be whole and end in CR LF.
void ExpectWholeCrLfLines(const std::string& log);

// Base of the end-to-end tests: runs scenarios and removes their folders
// when the test passed (kept for a look when it failed).
class E2eTest : public ::testing::Test {
protected:
    Outcome Run(const Scenario& scenario);
    // The scenarios' updaters started at the same moment, as technicians
    // start one window per instrument on a bench; each with its own
    // instrument (give each its own comPort).
    std::vector<Outcome> RunTogether(const std::vector<Scenario>& scenarios);
    std::string NewFolder(const std::string& prefix);
    void TearDown() override;

private:
    struct Started;
    void Start(const Scenario& scenario, Started& started);
    static testsupport::RunResult Execute(const Started& started);
    void Collect(Started& started, const testsupport::RunResult& run);

    std::vector<std::string> folders_;
};

}  // namespace e2e
