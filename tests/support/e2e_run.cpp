/*
 * Runs qsaupdate end to end against qsasim instruments in three steps: Start makes scratch
 * folders, starts the instrument (and a decoy on COM1 when asked) and fills the updater's RunSpec;
 * Execute runs the updater; Collect stops the simulators and gathers console, log and request
 * lists into the Outcome. Run does the three in turn for one scenario. RunTogether starts every
 * instrument first, runs each ready updater on its own thread, then collects in order. Every
 * folder made is recorded in folders_, and TearDown removes them only when the test passed.
 */
#include "tests/support/e2e_run.h"

#include <filesystem>
#include <memory>
#include <thread>

#include "tests/support/e2e_package.h"
#include "tests/support/sim_process.h"
#include "tests/support/scratch_folder.h"

namespace e2e {

std::string WithAddress(std::string text, uint16_t port) {
    const std::string marker = "{ADDR}";
    const std::string address = "127.0.0.1:" + std::to_string(port);
    for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at))
        text.replace(at, marker.size(), address);
    return text;
}

std::vector<std::pair<std::string, std::string>> UpdaterEnv(const std::string& device, int port) {
    // Starts from PortsEnv's list and points the variable for the wanted port at the device; port
    // 3 gives QSA_COM3.
    std::vector<std::pair<std::string, std::string>> env = testsupport::PortsEnv("");
    const std::string name = "QSA_COM" + std::to_string(port);
    bool mapped = false;
    for (auto& [variable, value] : env) {
        if (variable == name) {
            value = device;
            mapped = true;
        }
    }
    if (!mapped) env.emplace_back(name, device);  // a port above COM8
    return env;
}

std::string UpdaterPath() { return QSA_BUILD_DIR "/tests/quick_updater/qsaupdate"; }
std::string ShippedUpdaterPath() { return QSA_BUILD_DIR "/qsaupdate"; }

std::string Tail(const std::string& text, size_t length) {
    // A 2000-character text with length 1500 gives "..." and its last 1500 characters.
    return text.size() <= length ? text : "..." + text.substr(text.size() - length);
}

void ExpectWholeCrLfLines(const std::string& log) {
    ASSERT_FALSE(log.empty()) << "no log";
    EXPECT_EQ(log.substr(log.size() - 2), "\r\n") << "the log ends in the middle of a line";
    // Every LF must follow a CR and every CR precede an LF; each offending byte is reported
    // separately.
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i] == '\n') {
            EXPECT_TRUE(i > 0 && log[i - 1] == '\r') << "bare line feed at byte " << i;
        }
        if (log[i] == '\r') {
            EXPECT_TRUE(i + 1 < log.size() && log[i + 1] == '\n') << "bare carriage return at byte " << i;
        }
    }
}

std::string E2eTest::NewFolder(const std::string& prefix) {
    std::string folder = testsupport::MakeScratchFolder(prefix);
    folders_.push_back(folder);
    return folder;
}

// One scenario's instruments, started and waiting for the updater.
struct E2eTest::Started {
    Outcome outcome;
    SimProcess instrument;
    SimProcess decoy;
    std::string decoySave;
    testsupport::RunSpec setup;
    std::string updater;
    // Set only at the end of Start, so Run and RunTogether skip a scenario whose setup failed.
    bool ready = false;
};

void E2eTest::Start(const Scenario& scenario, Started& started) {
    Outcome& outcome = started.outcome;
    // A work folder given by the scenario is not added to folders_, so TearDown leaves it.
    outcome.workDir = scenario.workDir.empty() ? NewFolder("qsa-e2e-work-") : scenario.workDir;
    outcome.saveDir = NewFolder("qsa-e2e-state-");
    std::vector<std::string> simArgs{"--save", outcome.saveDir};
    if (scenario.overTcp) simArgs.insert(simArgs.end(), {"--tcp", "0"});
    simArgs.insert(simArgs.end(), scenario.instrument.begin(), scenario.instrument.end());

    std::string error;
    // On failure ready stays false and the run is skipped, with the error recorded as a test
    // failure.
    if (!StartSimProcess(started.instrument, simArgs, &error)) {
        ADD_FAILURE() << error;
        return;
    }
    if (!scenario.decoyOnCom1.empty()) {
        started.decoySave = NewFolder("qsa-e2e-decoy-");
        std::vector<std::string> decoyArgs{"--save", started.decoySave};
        decoyArgs.insert(decoyArgs.end(), scenario.decoyOnCom1.begin(), scenario.decoyOnCom1.end());
        if (!StartSimProcess(started.decoy, decoyArgs, &error)) {
            ADD_FAILURE() << error;
            return;
        }
    }
    testsupport::RunSpec& setup = started.setup;
    setup.args = scenario.args;
    // Needs the instrument started first, since its TCP port is known only then.
    setup.input = WithAddress(scenario.input, started.instrument.tcpPort);
    setup.workDir = outcome.workDir;
    // Over TCP no device is given, so no serial port is mapped at all.
    setup.env = UpdaterEnv(scenario.overTcp ? std::string() : started.instrument.ptyPath, scenario.comPort);
    if (started.decoy.pid > 0) setup.env.front().second = started.decoy.ptyPath;  // PortsEnv puts COM1 first
    setup.timeoutSeconds = scenario.timeoutSeconds;
    started.updater = scenario.updater.empty() ? UpdaterPath() : scenario.updater;
    started.ready = true;
}

// Runs the updater; touches nothing shared, so runs may go side by side.
testsupport::RunResult E2eTest::Execute(const Started& started) {
    return testsupport::RunProgram(started.updater, started.setup);
}

void E2eTest::Collect(Started& started, const testsupport::RunResult& run) {
    Outcome& outcome = started.outcome;
    // The instrument is stopped before its folder is read, since it saves its state at the end.
    outcome.simStatus = StopSimProcess(started.instrument);

    outcome.exitCode = run.exitCode;
    outcome.timedOut = run.timedOut;
    outcome.seconds = run.seconds;
    outcome.console = run.output;
    const std::string logPath = outcome.workDir + "/uplog.txt";
    outcome.logExists = testsupport::FileExists(logPath);
    outcome.log = testsupport::ReadWholeFile(logPath);
    outcome.requests = Requests(outcome.saveDir);
    if (started.decoy.pid > 0) {
        StopSimProcess(started.decoy);
        outcome.decoyRequests = Requests(started.decoySave);
    }
    // A timeout is reported, but the outcome is still filled and returned.
    EXPECT_FALSE(run.timedOut) << "qsaupdate did not finish; console ends:\n" << Tail(run.output);
}

Outcome E2eTest::Run(const Scenario& scenario) {
    Started started;
    Start(scenario, started);
    if (!started.ready) return started.outcome;
    Collect(started, Execute(started));
    return started.outcome;
}

std::vector<Outcome> E2eTest::RunTogether(const std::vector<Scenario>& scenarios) {
    // Each Started stays at one address while the vector grows, and the threads reach them by
    // index.
    std::vector<std::unique_ptr<Started>> all;
    for (const Scenario& scenario : scenarios) {
        all.push_back(std::make_unique<Started>());
        Start(scenario, *all.back());
    }
    // Sized in advance; each thread writes only its own slot, so no locking is needed.
    std::vector<testsupport::RunResult> runs(all.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i]->ready) threads.emplace_back([&, i] { runs[i] = Execute(*all[i]); });
    }
    // All threads are joined before any collecting begins.
    for (std::thread& thread : threads) thread.join();
    std::vector<Outcome> outcomes;
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i]->ready) Collect(*all[i], runs[i]);
        // Outcomes of unready scenarios are added too, so outcomes line up index by index with
        // scenarios.
        outcomes.push_back(all[i]->outcome);
    }
    return outcomes;
}

void E2eTest::TearDown() {
    if (HasFailure()) {
        // On failure the folders are only listed, not removed.
        for (const std::string& folder : folders_) std::printf("kept for inspection: %s\n", folder.c_str());
        return;
    }
    std::error_code ec;
    // The error_code form ignores folders that cannot be removed.
    for (const std::string& folder : folders_) std::filesystem::remove_all(folder, ec);
}

}  // namespace e2e
