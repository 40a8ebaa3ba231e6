// Runs that do not end on their own terms: the technician presses Ctrl-C,
// or the instrument disappears in the middle of programming its flash.
// Whatever was logged must be on disk in whole lines, the port or socket
// must be given back, and the next run must be able to finish the job.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <ostream>
#include <thread>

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

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string LastRecordRow(const std::string& workDir) {
    std::string record = testsupport::ReadWholeFile(workDir + "/uprecord.csv");
    while (!record.empty() && (record.back() == '\n' || record.back() == '\r')) record.pop_back();
    return record.substr(record.rfind('\n') + 1);
}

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

// A stop request (Ctrl-C, a kill, a closed terminal) while the instrument is
// being written: the run ends at its next boundary between exchanges, sends
// nothing more, not even the closing update state, and says what it left
// the instrument with in the log, the result line and the record. The
// instrument holds one reply back, so the stop always lands in the phase;
// a plain run afterwards completes the update.
constexpr int kHeldReplyMs = 2500;  // under the records' and writes' timeouts
constexpr char kFirmwareLeft[] =
    "firmware being written: the instrument is in its boot loader and the next run finishes it";
constexpr char kFilesLeft[] = "files being written: 0 of 38 done";

struct StopCase {
    const char* name;
    int signal;
    std::vector<std::string> instrument;  // qsasim options besides --save
    const char* reached;                  // console text: the run is in the phase
    const char* leftWith;
    bool firmwareDue;
};
void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

const std::vector<std::string> kHeldFlashRecord = {"--fault", "FLASH_RECORD:100:delay:2500"};
// The firmware is current; the first file is sent in chunks, the third held.
const std::vector<std::string> kHeldFileWrite = {"--ident", "app=16.2.10.2", "--fault", "FILE_WRITE:3:delay:2500"};

const StopCase kStopCases[] = {
    {"SigintDuringFlash", SIGINT, kHeldFlashRecord, kFlashProgress, kFirmwareLeft, true},
    {"SigtermDuringFlash", SIGTERM, kHeldFlashRecord, kFlashProgress, kFirmwareLeft, true},
    {"SigintDuringFiles", SIGINT, kHeldFileWrite, "a:source.sqsa", kFilesLeft, false},
    {"SigtermDuringFiles", SIGTERM, kHeldFileWrite, "a:source.sqsa", kFilesLeft, false},
    {"SighupDuringFiles", SIGHUP, kHeldFileWrite, "a:source.sqsa", kFilesLeft, false},
};

class StoppedRun : public InterruptedRun, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StoppedRun, EndsOnRecordAndAPlainRerunCompletes) {
    const StopCase& c = GetParam();
    const std::string state = NewFolder("qsa-e2e-state-");
    std::vector<std::string> options = {"--save", state};
    options.insert(options.end(), c.instrument.begin(), c.instrument.end());
    SimProcess instrument;
    std::string error;
    ASSERT_TRUE(StartSimProcess(instrument, options, &error)) << error;
    const testsupport::RunSpec setup = RunSetup(instrument.ptyPath);
    {
        LiveRun run;
        ASSERT_TRUE(StartLive(run, UpdaterPath(), setup));
        ASSERT_TRUE(WaitForOutput(run, c.reached, kStartMs)) << Tail(run.output);
        kill(run.pid, c.signal);
        ASSERT_TRUE(WaitForEnd(run, kEndAfterInterruptMs)) << "still running after the stop request";
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.signal, 0);
        EXPECT_FALSE(Has(run.output, "Press")) << "a stopped run waits for no key";
    }
    const std::string log = Log(setup);
    ExpectWholeCrLfLines(log);
    EXPECT_TRUE(Has(log, ": Stopped by the User")) << Tail(log);
    EXPECT_TRUE(Has(log, std::string("Run Stopped by the User: ") + c.leftWith + "\r\n")) << Tail(log);
    EXPECT_TRUE(EndsWith(log, std::string("RESULT: INTERRUPTED Com1: ") + c.leftWith + "\r\n")) << Tail(log);
    EXPECT_TRUE(Has(LastRecordRow(setup.workDir), std::string(",INTERRUPTED,") + c.leftWith + ","))
        << LastRecordRow(setup.workDir);

    // The held reply has gone out before the next run talks to the instrument.
    std::this_thread::sleep_for(std::chrono::milliseconds(kHeldReplyMs));
    const testsupport::RunResult rerun = testsupport::RunProgram(UpdaterPath(), setup);
    EXPECT_EQ(rerun.exitCode, 0) << Tail(rerun.output);
    const std::string rerunLog = Log(setup).substr(log.size());
    EXPECT_TRUE(Has(rerunLog, "RESULT: OK Com1 ")) << Tail(rerunLog);
    EXPECT_EQ(StopSimProcess(instrument), 0);
    if (c.firmwareDue) {
        ExpectFlashHoldsImage(state);
    } else {
        ExpectFlashUntouched(state);
    }
    ExpectDrivesHoldPackage(state);
    // The stopped run opened the update and left it open; the rerun opened and closed it.
    EXPECT_EQ(UpdateStates(state), (std::vector<std::string>{"00000000", "00000000", "00000001"}));
}

INSTANTIATE_TEST_SUITE_P(Signals, StoppedRun, ::testing::ValuesIn(kStopCases),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return info.param.name; });

// With no instrument on any port the updater asks for an address; a stop
// ends that wait at once, and the run is logged (no instrument was reached,
// so there is no record row).
TEST_F(InterruptedRun, StopAtTheAddressPromptEndsTheRunAtOnce) {
    const testsupport::RunSpec setup = RunSetup("");
    LiveRun run;
    ASSERT_TRUE(StartLive(run, UpdaterPath(), setup));
    ASSERT_TRUE(WaitForOutput(run, "Enter IP Address: ", kStartMs)) << Tail(run.output);
    kill(run.pid, SIGTERM);
    ASSERT_TRUE(WaitForEnd(run, kEndAfterInterruptMs)) << "still waiting for the address";
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(EndsWith(Log(setup), "RESULT: INTERRUPTED none: nothing changed yet\r\n")) << Tail(Log(setup));
    EXPECT_FALSE(testsupport::FileExists(setup.workDir + "/uprecord.csv"));
}

}  // namespace
}  // namespace e2e
