// Runs that do not end on their own terms: the technician presses Ctrl-C,
// or the instrument disappears in the middle of programming its flash.
// Whatever was logged must be on disk in whole lines, the port or socket
// must be given back, and the next run must be able to finish the job.
#include <gtest/gtest.h>

#include "tests/support/e2e_live.h"
#include "tests/support/e2e_package.h"
#include "tests/support/e2e_run.h"
#include "tests/support/sim_process.h"

namespace e2e {
namespace {

constexpr int kStartMs = 20000;          // until a run reaches a given step
constexpr int kEndAfterInterruptMs = 5000;
constexpr int kEndAfterLossMs = 90000;   // every try of the pending requests times out
constexpr char kFlashProgress[] = "application.mot  11.04.01.02 to 16.02.10.02 ";

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class InterruptedRun : public E2eTest {
protected:
    testsupport::RunSpec RunSetup(const std::string& com1, const std::string& input = "") {
        testsupport::RunSpec setup;
        setup.workDir = NewFolder("qsa-e2e-work-");
        setup.env = UpdaterEnv(com1);
        setup.input = input;
        return setup;
    }
    static std::string Log(const testsupport::RunSpec& setup) {
        return testsupport::ReadWholeFile(setup.workDir + "/uplog.txt");
    }
    // Ctrl-C must end the program at once with a failure code.
    static void ExpectInterrupted(LiveRun& run) {
        Interrupt(run);
        ASSERT_TRUE(WaitForEnd(run, kEndAfterInterruptMs)) << "still running after Ctrl-C";
        EXPECT_NE(run.exitCode, 0);
        EXPECT_TRUE(run.exitCode > 0 || run.signal != 0);
    }
};

// Every port leads to a line where nobody answers; Ctrl-C while the search
// is under way.
TEST_F(InterruptedRun, CtrlCDuringDiscovery) {
    SilentLine line;
    ASSERT_TRUE(OpenSilentLine(line));
    testsupport::RunSpec setup = RunSetup(line.path);
    for (auto& [name, value] : setup.env) value = line.path;
    LiveRun run;
    ASSERT_TRUE(StartLive(run, UpdaterPath(), setup));
    ASSERT_TRUE(WaitForOutput(run, "Looking for Device on Com3", kStartMs)) << run.output;
    ExpectInterrupted(run);
    const std::string log = Log(setup);
    ExpectWholeCrLfLines(log);
    EXPECT_EQ(log.rfind(".......................................................\r\nUser Changed Option : None\r\n", 0),
              0u);
    EXPECT_TRUE(Has(log, "Start time is "));
}

// Ctrl-C while the flash is being programmed over TCP. The instrument
// serves one connection at a time: a second run can only reach it if the
// first one's socket was closed.
TEST_F(InterruptedRun, CtrlCDuringFlashProgrammingOverTcpReleasesTheSocket) {
    SimProcess instrument;
    std::string error;
    ASSERT_TRUE(StartSimProcess(instrument, {"--tcp", "0"}, &error)) << error;
    const std::string address = WithAddress("{ADDR}\n", instrument.tcpPort);
    testsupport::RunSpec setup = RunSetup("", address);
    LiveRun run;
    ASSERT_TRUE(StartLive(run, UpdaterPath(), setup));
    ASSERT_TRUE(WaitForOutput(run, kFlashProgress, kStartMs)) << Tail(run.output);
    ExpectInterrupted(run);
    const std::string log = Log(setup);
    ExpectWholeCrLfLines(log);
    EXPECT_TRUE(Has(log, "Flash Erased Successfully."));
    EXPECT_FALSE(Has(log, "Done"));

    testsupport::RunSpec format = RunSetup("", "DRIVEA\n" + address);
    format.args = {"/D"};
    format.timeoutSeconds = 60;
    const testsupport::RunResult second = testsupport::RunProgram(UpdaterPath(), format);
    EXPECT_EQ(second.exitCode, 0) << Tail(second.output);
    EXPECT_TRUE(Has(Log(format), "Drive A Formatted\r\n"));
}

// The instrument vanishes while its flash is half programmed: the run fails
// cleanly. Back in its boot loader, a second run erases afresh, completes
// the update, and is interrupted only at its final key prompt.
TEST_F(InterruptedRun, InstrumentLostMidFlashThenBootLoaderRunCompletes) {
    const std::string lostState = NewFolder("qsa-e2e-state-");
    testsupport::RunSpec setup;
    {
        SimProcess instrument;
        std::string error;
        ASSERT_TRUE(StartSimProcess(instrument, {"--save", lostState}, &error)) << error;
        setup = RunSetup(instrument.ptyPath);
        LiveRun run;
        ASSERT_TRUE(StartLive(run, UpdaterPath(), setup));
        ASSERT_TRUE(WaitForOutput(run, kFlashProgress, kStartMs)) << Tail(run.output);
        StopSimProcess(instrument);
        ASSERT_TRUE(WaitForOutput(run, "\nPress ENTER to Exit\n", kEndAfterLossMs)) << Tail(run.output);
        Type(run, "\n");
        ASSERT_TRUE(WaitForEnd(run, kEndAfterInterruptMs));
        EXPECT_EQ(run.exitCode, 1);
    }
    const std::string lostLog = Log(setup);
    ExpectWholeCrLfLines(lostLog);
    EXPECT_TRUE(Has(lostLog, "ERROR: ProgramFlash: FLASH_RECORD: ")) << Tail(lostLog);
    EXPECT_FALSE(Has(lostLog, "Done"));
    const std::vector<std::string> lostRequests = Requests(lostState);
    EXPECT_GT(CountRequests(lostRequests, "FLASH_RECORD"), 0);
    EXPECT_LT(CountRequests(lostRequests, "FLASH_RECORD"), static_cast<int>(PackageImage().records.size()));

    const std::string state = NewFolder("qsa-e2e-state-");
    SimProcess instrument;
    std::string error;
    ASSERT_TRUE(StartSimProcess(instrument, {"--save", state, "--boot-loader", "--reset-silence", "300"}, &error))
        << error;
    testsupport::RunSpec again = RunSetup(instrument.ptyPath);
    again.workDir = setup.workDir;  // the same log, continued
    LiveRun run;
    ASSERT_TRUE(StartLive(run, UpdaterPath(), again));
    ASSERT_TRUE(WaitForOutput(run, "Press any key to Exit.\n", kRunTimeoutSeconds * 1000)) << Tail(run.output);
    ExpectInterrupted(run);
    EXPECT_EQ(StopSimProcess(instrument), 0);

    const std::vector<std::string> requests = Requests(state);
    EXPECT_LT(LastRequest(requests, "ERASE_FLASH"), FirstRequest(requests, "FLASH_RECORD"));
    ExpectFlashHoldsImage(state);
    ExpectDrivesHoldPackage(state);
    EXPECT_EQ(OptMemHex(state), "10020A02");
    const std::string log = Log(again);
    ExpectWholeCrLfLines(log);
    EXPECT_EQ(log.rfind(lostLog, 0), 0u) << "the first run's log was changed";
    EXPECT_TRUE(Has(log.substr(lostLog.size()), "Package Version Upgraded to 16.2.10.2\r\n"));
}

}  // namespace
}  // namespace e2e
