// Whole updates: the real qsaupdate against the simulated instrument, judged
// by what the instrument holds afterwards. Each run costs seconds even with
// the end-to-end updater's short pauses (20 s with the shipped ones), so
// every test checks all it can from the runs it makes, and instruments that
// differ in more than one way share a run.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/e2e_package.h"
#include "tests/support/e2e_run.h"
#include "tests/support/run_process.h"
#include "tests/support/e2e_timeline.h"

namespace e2e {
namespace {

constexpr char kPackageStamp[] = "10020A02";
constexpr char kStateBegin[] = "00000000";
constexpr char kStateEnd[] = "00000001";

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

int CountOf(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// What every completed update leaves behind, whatever the link; the pauses
// are those of the updater that ran.
void ExpectCompleteUpdate(const Outcome& run, const RunPauses& pauses = kQuickPauses) {
    EXPECT_EQ(run.exitCode, 0) << Tail(run.console);
    EXPECT_EQ(run.simStatus, 0) << "the instrument saw a protocol violation";
    ExpectFlashHoldsImage(run.saveDir);
    ExpectDrivesHoldPackage(run.saveDir);
    EXPECT_EQ(OptMemHex(run.saveDir), kPackageStamp);
    EXPECT_EQ(UpdateStates(run.saveDir), (std::vector<std::string>{kStateBegin, kStateEnd}));
    ASSERT_FALSE(run.requests.empty());
    EXPECT_EQ(run.requests.back().rfind("RESET ", 0), 0u) << "last request: " << run.requests.back();
    // The image and every file, each with its completion line.
    EXPECT_EQ(CountOf(run.log, " Done Ec:0 Ee:0 Ei:0 Es:0 Eu:0"), 1 + static_cast<int>(PackageFiles().size()))
        << Tail(run.log);
    EXPECT_TRUE(Has(run.log, "Package Version Upgraded to 16.2.10.2\r\n"));
    EXPECT_FALSE(Has(run.log, "ERROR")) << Tail(run.log);
    EXPECT_TRUE(Has(run.console, "The operation took "));
    EXPECT_TRUE(Has(run.console, "Press any key to Exit.\n"));
    // Finish time and duration are for the console only.
    EXPECT_FALSE(Has(run.log, "Finish time is"));
    ExpectWholeCrLfLines(run.log);
    ExpectPausesKept(PausesOf(Timeline(run.saveDir)), pauses);
}

// How many of each pause the instrument saw: a check of the pauses that
// found none to check proves nothing.
void ExpectPauseCounts(const Outcome& run, size_t speedChanges, size_t erases, size_t resets) {
    const HostPauses pauses = PausesOf(Timeline(run.saveDir));
    EXPECT_EQ(pauses.afterSpeedChange.size(), speedChanges);
    EXPECT_EQ(pauses.afterErase.size(), erases);
    EXPECT_EQ(pauses.afterReset.size(), resets);
}

class FullUpdate : public E2eTest {};

// The instrument of the field: application 11.4.1.2 on external power, old
// firmware, empty drives. Then the same instrument again (nothing to do),
// then once more with /F (everything again).
TEST_F(FullUpdate, BigEndianSerialThenUpToDateThenForced) {
    Scenario first;
    const Outcome fresh = Run(first);
    ExpectCompleteUpdate(fresh);
    EXPECT_EQ(CountRequests(fresh.requests, "FLASH_RECORD"), static_cast<int>(PackageImage().records.size()));
    EXPECT_TRUE(Has(fresh.log, "application.mot  11.04.01.02 to 16.02.10.02 Done"));
    EXPECT_TRUE(Has(fresh.log, "a:source.sqsa    V00.00.00.00 to V13.10.30.01 Done"));
    EXPECT_TRUE(Has(fresh.console, "Baud Rate Changed to 115200\n"));
    EXPECT_EQ(fresh.log.rfind(".......................................................\r\n"
                              "User Changed Option : None\r\nStart time is ", 0), 0u);
    // The erase comes first, the stamp after the last file.
    EXPECT_LT(LastRequest(fresh.requests, "ERASE_FLASH"), FirstRequest(fresh.requests, "FLASH_RECORD"));
    EXPECT_LT(LastRequest(fresh.requests, "FILE_COMMIT"), FirstRequest(fresh.requests, "WRITE_OPT_MEM"));
    ExpectPauseCounts(fresh, 1, 1, 0);  // the final reset ends the run
    if (HasFailure()) return;

    Scenario upToDate;
    upToDate.instrument = {"--drive-a", fresh.saveDir + "/a", "--drive-b", fresh.saveDir + "/b",
                           "--optmem", kPackageStamp, "--ident", "app=16.2.10.2"};
    const Outcome again = Run(upToDate);
    EXPECT_EQ(again.exitCode, 0) << Tail(again.console);
    EXPECT_EQ(again.simStatus, 0);
    ExpectFlashUntouched(again.saveDir);
    ExpectDrivesHoldPackage(again.saveDir);
    EXPECT_EQ(OptMemHex(again.saveDir), kPackageStamp);
    EXPECT_EQ(UpdateStates(again.saveDir), (std::vector<std::string>{kStateBegin, kStateEnd}));
    for (const char* written : {"ERASE_FLASH", "FLASH_RECORD", "FILE_WRITE", "FILE_COMMIT", "WRITE_OPT_MEM"})
        EXPECT_EQ(CountRequests(again.requests, written), 0) << written;
    for (const ExpectedFile& f : PackageFiles()) {
        if (!IsModule(f)) continue;
        EXPECT_TRUE(Has(again.log, "Existing " + f.drive + ":" + f.name + " is " + ModuleVersionText(f) + "\r\n"))
            << f.name;
    }
    EXPECT_FALSE(Has(again.log, "application.mot"));
    EXPECT_TRUE(Has(again.log, "Package Already Up To Date\r\n"));
    EXPECT_EQ(again.requests.back().rfind("RESET ", 0), 0u);

    Scenario forced = upToDate;
    forced.args = {"/F"};
    const Outcome everything = Run(forced);
    ExpectCompleteUpdate(everything);
    EXPECT_TRUE(Has(everything.log, "User Changed Option : Forcing Version Update.\r\n"));
    EXPECT_TRUE(Has(everything.log, "application.mot  16.02.10.02 to 16.02.10.02 Done"));
    EXPECT_TRUE(Has(everything.log, "a:source.sqsa    V13.10.30.01 to V13.10.30.01 Done"));
    EXPECT_EQ(CountRequests(everything.requests, "FILE_COMMIT"), static_cast<int>(PackageFiles().size()));
}

// Instruments that do not echo the command code: every reply names one
// fixed code (0, or the format's, so that a success reads 0x01170100).
// The update completes over either link, and an error status is counted
// where it happened instead of passing for a silent instrument.
constexpr char kErrorOnTheSecondErase[] = "ERASE_FLASH:2:status:1";
constexpr char kErrorCountedAtTheErase[] = "Flash Erased Successfully. Ec:1 Ee:0 Ei:0 Es:0 Eu:0";

// Little-endian, and every reply with the code 0.
TEST_F(FullUpdate, LittleEndianSerialWithReplyCodeZero) {
    Scenario little;
    little.instrument = {"--little-endian", "--reply-code", "0", "--fault", kErrorOnTheSecondErase};
    const Outcome run = Run(little);
    ExpectCompleteUpdate(run);
    EXPECT_TRUE(Has(run.console, "Baud Rate Changed to 115200\n"));
    EXPECT_TRUE(Has(run.log, kErrorCountedAtTheErase)) << Tail(run.log);
}

// No serial instrument answers; the technician types the address. Over the
// network the link has no speed to raise. Every reply has the code 0.
TEST_F(FullUpdate, OverTcpAfterTheSerialSearchFailsWithReplyCodeZero) {
    Scenario network;
    network.overTcp = true;
    network.input = "{ADDR}\n";
    network.instrument = {"--reply-code", "0", "--fault", kErrorOnTheSecondErase};
    const Outcome run = Run(network);
    ExpectCompleteUpdate(run);
    EXPECT_TRUE(Has(run.log, kErrorCountedAtTheErase)) << Tail(run.log);
    EXPECT_TRUE(Has(run.console, "ERROR: Quenthora Device Not Found on any Com Port.\nEnter IP Address: "));
    EXPECT_TRUE(Has(run.log, "K70QSA Found at 127.0.0.1:"));
    EXPECT_EQ(CountRequests(run.requests, "SET_BAUD"), 0);
    EXPECT_FALSE(Has(run.console, "Baud Rate Changed"));
    ExpectPauseCounts(run, 0, 1, 0);
}

// From the boot loader the instrument must be restarted after programming
// and found again, on its own port only, before the files can go over. A
// unit that is not accepted (a VODu without /R) sits on COM1: only the first
// search may ask it. The scenario: an instrument in its boot loader on
// comPort, with that refused one on COM1 ahead of it.
Scenario BootLoaderBehindARefusedCom1(int comPort) {
    Scenario boot;
    boot.instrument = {"--boot-loader", "--reset-silence", "300"};
    boot.comPort = comPort;
    boot.decoyOnCom1 = {"--device-code", "0x60000"};
    return boot;
}

// The shipped qsaupdate: every pause it keeps (two speed changes, the erase,
// the restart) is checked against the instrument's own.
TEST_F(FullUpdate, FromTheBootLoaderOnComThree) {
    Scenario boot = BootLoaderBehindARefusedCom1(3);
    boot.updater = ShippedUpdaterPath();
    const Outcome run = Run(boot);
    ExpectCompleteUpdate(run, kInstrumentPauses);
    EXPECT_TRUE(Has(run.log, "Quenthora Device Found on Com #3."));

    const std::vector<std::string>& r = run.requests;
    const int restart = FirstRequest(r, "RESET");
    ASSERT_GT(restart, LastRequest(r, "FLASH_RECORD")) << "no restart after programming";
    EXPECT_EQ(CountRequests(r, "RESET"), 2);
    // The boot loader's clock is not set before the update.
    EXPECT_GT(FirstRequest(r, "SET_DATE_TIME"), restart);
    // After the restart: ping, clock, speed, then the files.
    std::vector<std::string> afterRestart;
    for (size_t i = static_cast<size_t>(restart) + 1; i < r.size(); ++i) {
        const std::string command = r[i].substr(0, r[i].find(' '));
        if (afterRestart.empty() || afterRestart.back() != command) afterRestart.push_back(command);
        if (command == "FILE_SIZE") break;
    }
    EXPECT_EQ(afterRestart, (std::vector<std::string>{"PING", "SET_DATE_TIME", "SET_BAUD", "PING", "FILE_SIZE"}));
    // The searches after the speed change and the restart try COM3 alone.
    EXPECT_EQ(run.decoyRequests, (std::vector<std::string>{"PING len=0"}));
    EXPECT_EQ(CountOf(run.console, "Device Found on Com1 Is Not An Allowed Device"), 1);
    EXPECT_EQ(CountOf(run.console, "Baud Rate Changed to 115200\n"), 2);
    // Both speed changes, the erase, and the restart after programming.
    ExpectPauseCounts(run, 2, 1, 1);
}

// A USB adapter that got COM12: the plain search tries COM1 to COM8 first
// (the instrument on COM1 is refused), then finds it there; the searches
// after each speed change and after the restart go straight back to COM12.
TEST_F(FullUpdate, FromTheBootLoaderOnComTwelveAfterTheFirstEight) {
    const Outcome run = Run(BootLoaderBehindARefusedCom1(12));
    ExpectCompleteUpdate(run);
    EXPECT_TRUE(Has(run.log, "Quenthora Device Found on Com #12.          \r\n"));
    // Found first, after both speed changes and after the restart.
    EXPECT_EQ(CountOf(run.log, "Allowed Device found on Com12.                   \r\n"), 4);
    EXPECT_EQ(CountOf(run.console, "Baud Rate Changed to 115200\n"), 2);
    EXPECT_EQ(CountRequests(run.requests, "RESET"), 2);
    const size_t com8 = run.console.find("Looking for Device on Com8 . . .");
    ASSERT_NE(com8, std::string::npos);
    EXPECT_LT(com8, run.console.find("Looking for Device on Com12 . . ."));
    EXPECT_EQ(run.decoyRequests, (std::vector<std::string>{"PING len=0"}));
    ExpectPauseCounts(run, 2, 1, 1);
}

TEST_F(FullUpdate, NamedComTwelveIsTheOnlyPortOpened) {
    Scenario named;
    named.comPort = 12;
    named.decoyOnCom1 = {"--device-code", "0x10000"};
    named.args = {"/C12"};
    const Outcome run = Run(named);
    ExpectCompleteUpdate(run);
    EXPECT_TRUE(Has(run.log, "User Changed Option : Forcing Comm Port to 12.\r\n"));
    EXPECT_TRUE(Has(run.log, "Quenthora Device Found on Com #12.          \r\n"));
    EXPECT_TRUE(run.decoyRequests.empty());
}

// Over the network the instrument comes back at the address it had after
// the restart from its boot loader; the serial ports are not searched again.
TEST_F(FullUpdate, FromTheBootLoaderOverTcp) {
    Scenario boot;
    boot.instrument = {"--boot-loader", "--reset-silence", "300"};
    boot.overTcp = true;
    boot.input = "{ADDR}\n";
    const Outcome run = Run(boot);
    ExpectCompleteUpdate(run);
    EXPECT_FALSE(Has(run.log, "Not Responding")) << Tail(run.log);
    EXPECT_EQ(CountOf(run.console, "Looking for Device on Com1"), 1) << "the serial ports searched again";

    const std::vector<std::string>& r = run.requests;
    const int restart = FirstRequest(r, "RESET");
    ASSERT_GT(restart, LastRequest(r, "FLASH_RECORD")) << "no restart after programming";
    // The boot loader's clock is set once the application answers.
    EXPECT_GT(FirstRequest(r, "SET_DATE_TIME"), restart);
    EXPECT_GT(FirstRequest(r, "FILE_SIZE"), restart);
    EXPECT_EQ(CountRequests(r, "SET_BAUD"), 0);
}

// An instrument that does not come back after the restart over TCP: the
// run fails naming the address it tried, not a serial port.
TEST_F(FullUpdate, GoneAfterTheRestartOverTcpNamesTheAddress) {
    Scenario boot;
    boot.instrument = {"--boot-loader", "--reset-silence", "300", "--exit-after-reset"};
    boot.overTcp = true;
    boot.input = "{ADDR}\n";
    const Outcome run = Run(boot);
    EXPECT_EQ(run.exitCode, 1) << Tail(run.log);
    ExpectFlashHoldsImage(run.saveDir);
    EXPECT_TRUE(Has(run.log, "ERROR: Quenthora Device Not Responding at 127.0.0.1:")) << Tail(run.log);
    EXPECT_FALSE(Has(run.log, "Com Port 0")) << Tail(run.log);
    EXPECT_TRUE(Has(run.console, "\nPress ENTER to Exit\n"));
    EXPECT_EQ(CountRequests(run.requests, "FILE_SIZE"), 0);
}

// Drive b: as a technician's instrument has it: its own loss table (kept
// while it exists, whatever its size) and an outdated channel plan (replaced
// because its size differs from the package's).
class OwnData : public E2eTest {
protected:
    static constexpr char kOwnLosses[] = "technician's own drop losses\r\n";
    std::string DriveB() {
        const std::string folder = NewFolder("qsa-e2e-drive-");
        std::ofstream(folder + "/drop_loss.txt", std::ios::binary) << kOwnLosses;
        std::ofstream(folder + "/zor_test.plan", std::ios::binary) << "an old plan";
        return folder;
    }
    static std::string PackageBytes(const std::string& name) {
        for (const ExpectedFile& f : PackageFiles())
            if (f.drive == "b" && f.name == name) return f.bytes;
        ADD_FAILURE() << "no package file " << name;
        return {};
    }
};

TEST_F(OwnData, IfAbsentRowIsKeptIfSizeDiffersRowIsReplaced) {
    Scenario run;
    run.instrument = {"--ident", "app=16.2.10.2", "--drive-b", DriveB()};
    const Outcome done = Run(run);
    EXPECT_EQ(done.exitCode, 0) << Tail(done.log);
    ASSERT_NE(std::string(kOwnLosses).size(), PackageBytes("drop_loss.txt").size());
    EXPECT_EQ(testsupport::ReadWholeFile(done.saveDir + "/b/drop_loss.txt"), kOwnLosses);
    EXPECT_EQ(testsupport::ReadWholeFile(done.saveDir + "/b/zor_test.plan"), PackageBytes("zor_test.plan"));
    EXPECT_TRUE(Has(done.log, "b:zor_test.plan  Done")) << Tail(done.log);
    EXPECT_FALSE(Has(done.log, "b:drop_loss.txt ")) << Tail(done.log);
}

// One size query for the loss table gets no valid reply on any try (each
// arrives with a broken header): the table is not overwritten with the
// package default, the log names the row and the reason, and the run ends
// as a failed update does. With /F every row is written anyway, so the same
// doubt is logged and the run goes on.
TEST_F(OwnData, UnansweredSizeQueryNeverOverwritesTheInstrumentsDataUnlessForced) {
    Scenario run;
    // Rows 1 to 17 ask first; the 18th size query is the loss table's.
    run.instrument = {"--ident", "app=16.2.10.2", "--drive-b", DriveB(), "--fault", "FILE_SIZE:18:hcs",
                      "--fault", "FILE_SIZE:19:hcs", "--fault", "FILE_SIZE:20:hcs"};
    const char* doubt = "ERROR: b:drop_loss.txt: QueryFileSize: GetPacket: Header CS Error\r\n";
    const Outcome failed = Run(run);
    EXPECT_EQ(failed.exitCode, 1) << Tail(failed.log);
    EXPECT_EQ(failed.simStatus, 0);
    EXPECT_EQ(testsupport::ReadWholeFile(failed.saveDir + "/b/drop_loss.txt"), kOwnLosses);
    EXPECT_TRUE(Has(failed.log, doubt)) << Tail(failed.log);
    EXPECT_TRUE(Has(failed.console, "\nPress ENTER to Exit\n"));
    EXPECT_FALSE(Has(failed.log, "Package Version"));
    EXPECT_EQ(CountRequests(failed.requests, "FILE_SIZE"), 20);
    EXPECT_EQ(UpdateStates(failed.saveDir), (std::vector<std::string>{kStateBegin, kStateEnd}));

    run.args = {"/F"};
    const Outcome forced = Run(run);
    EXPECT_EQ(forced.exitCode, 0) << Tail(forced.log);
    EXPECT_EQ(forced.simStatus, 0);
    EXPECT_TRUE(Has(forced.log, doubt)) << Tail(forced.log);
    EXPECT_EQ(CountOf(forced.log, "ERROR"), 1) << Tail(forced.log);
    ExpectDrivesHoldPackage(forced.saveDir);
    EXPECT_TRUE(Has(forced.log, "b:drop_loss.txt  Done")) << Tail(forced.log);
    EXPECT_EQ(CountRequests(forced.requests, "FILE_COMMIT"), static_cast<int>(PackageFiles().size()));
    // Every file and the image (/F programs it again) count as written, the
    // file written after its unanswered query too.
    const std::string written = ", " + std::to_string(PackageFiles().size() + 1) + " items written, ";
    EXPECT_TRUE(Has(forced.log, written)) << written << Tail(forced.log);
}

// The format's code on either link (the code 0 shares the runs above).
struct FixedCodeRow {
    const char* name;
    const char* replyCode;
    bool overTcp;
};

void PrintTo(const FixedCodeRow& row, std::ostream* out) { *out << row.name; }

class FixedReplyCode : public E2eTest, public ::testing::WithParamInterface<FixedCodeRow> {};

TEST_P(FixedReplyCode, WholeUpdateCompletes) {
    const FixedCodeRow& row = GetParam();
    Scenario scenario;
    scenario.instrument = {"--reply-code", row.replyCode, "--fault", kErrorOnTheSecondErase};
    scenario.overTcp = row.overTcp;
    if (row.overTcp) scenario.input = "{ADDR}\n";
    const Outcome run = Run(scenario);
    ExpectCompleteUpdate(run);
    EXPECT_TRUE(Has(run.log, kErrorCountedAtTheErase)) << Tail(run.log);
}

INSTANTIATE_TEST_SUITE_P(Instruments, FixedReplyCode,
                         ::testing::Values(FixedCodeRow{"FormatCodeOverSerial", "117", false},
                                           FixedCodeRow{"FormatCodeOverTcp", "117", true}),
                         [](const ::testing::TestParamInfo<FixedCodeRow>& info) { return info.param.name; });

}  // namespace
}  // namespace e2e
