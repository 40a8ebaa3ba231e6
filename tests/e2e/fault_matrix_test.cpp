// Faults on the wire, injected by the simulated instrument, against whole
// runs of the real updater. Every run either completes with the instrument
// holding exactly the package, or fails with the failing step's error line,
// no success line for that step, and the instrument told that the update is
// over. One run carries one fault per phase (erase, a flash record, a file
// chunk, a commit, a size query, a header read, the option memory, the
// update state), so each fault kind costs one run.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/e2e_package.h"
#include "tests/support/e2e_run.h"

namespace e2e {
namespace {

constexpr char kBegin[] = "00000000";
constexpr char kEnd[] = "00000001";
constexpr char kStamp[] = "10020A02";
// The instrument already runs the package's firmware: the run goes
// straight to the files, which keeps failure rows short.
const std::vector<std::string> kCurrentFirmware = {"--ident", "app=16.2.10.2"};

std::vector<std::string> Faults(std::initializer_list<const char*> setups) {
    std::vector<std::string> args;
    for (const char* setup : setups) {
        args.push_back("--fault");
        args.push_back(setup);
    }
    return args;
}

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct FaultRow {
    const char* name;
    bool overTcp;
    std::vector<std::string> instrument;  // faults, and the instrument's state
    bool succeeds;
    std::vector<std::string> logHas;
    std::vector<std::string> logLacks;
    std::vector<std::pair<std::string, int>> requestCounts;
    bool firmwareDue = true;
    // What the instrument was told: a retried update state arrives twice,
    // and over a dropped connection the closing one cannot arrive at all.
    std::vector<std::string> updateStates = {kBegin, kEnd};
};

void PrintTo(const FaultRow& row, std::ostream* out) { *out << row.name; }

const int kRecords = 32256;  // S3 records of the delivered image; checked below
const int kFiles = 38;
const int kDownloads = kFiles - 1;  // a:source.sqsa is already there

const FaultRow kRows[] = {
    // Every error status once, each counted by the operation it hit.
    {"EachStatusOnce", false,
     Faults({"ERASE_FLASH:2:status:1", "FLASH_RECORD:100:status:2", "FILE_WRITE:3:status:3",
             "FILE_COMMIT:2:status:5", "FILE_SIZE:4:status:9", "FILE_READ:1:status:1", "READ_OPT_MEM:1:status:2",
             "WRITE_OPT_MEM:1:status:3", "UPDATE_STATE:1:status:5", "SET_DATE_TIME:1:status:1",
             "WHO_ARE_YOU:1:status:2"}),
     true,
     {"Flash Erased Successfully. Ec:1 Ee:0 Ei:0 Es:0 Eu:0",
      "application.mot  11.04.01.02 to 16.02.10.02 Done Ec:0 Ee:0 Ei:1 Es:0 Eu:0",
      "a:slm.sqsa       V00.00.00.00 to V12.04.02.03 Done Ec:0 Ee:0 Ei:0 Es:1 Eu:0",
      "a:cso_ctb.sqsa   V00.00.00.00 to V11.02.14.01 Done Ec:0 Ee:1 Ei:0 Es:0 Eu:0",
      "Existing a:source.sqsa is V13.10.30.1\r\n", "Time Set to", "Model: K70QSA"},
     {"ERROR"},
     {{"FLASH_RECORD", kRecords + 1}, {"FILE_SIZE", kFiles + 1}, {"WRITE_OPT_MEM", 2}}},
    // No answer at all: each costs its timeout, then the retry works.
    {"SilentOnce", false,
     Faults({"FLASH_RECORD:50:silent", "FILE_WRITE:5:silent", "FILE_READ:1:silent", "UPDATE_STATE:2:silent"}), true,
     {"application.mot  11.04.01.02 to 16.02.10.02 Done Ec:0", "Existing a:source.sqsa is V13.10.30.1\r\n"},
     {"ERROR"},
     {{"FLASH_RECORD", kRecords + 1}, {"FILE_READ", 2}, {"UPDATE_STATE", 3}}},
    // Damaged replies on the serial line: checksums and noise before a reply.
    {"DamagedOnce", false,
     Faults({"ERASE_FLASH:3:hcs", "FLASH_RECORD:7:pcs", "FILE_WRITE:4:garbage:40", "FILE_SIZE:3:hcs",
             "FILE_READ:1:pcs", "READ_OPT_MEM:1:garbage", "WRITE_OPT_MEM:1:hcs", "UPDATE_STATE:1:pcs",
             "WHO_ARE_YOU:1:pcs", "FILE_COMMIT:3:garbage:3"}),
     true, {"Existing a:source.sqsa is V13.10.30.1\r\n", "Model: K70QSA"}, {"ERROR"},
     {{"FLASH_RECORD", kRecords + 1}, {"FILE_SIZE", kFiles + 1}}, true, {kBegin, kBegin, kEnd}},
    // Over TCP: checksums, replies in pieces. A damaged header only where
    // the reply has no payload (see the disabled test below).
    {"DamagedOnceOverTcp", true,
     Faults({"ERASE_FLASH:3:hcs", "FLASH_RECORD:7:pcs", "FILE_WRITE:4:split:3", "FILE_SIZE:3:pcs",
             "FILE_READ:1:pcs", "READ_OPT_MEM:1:split:1", "WHO_ARE_YOU:1:split:7", "FILE_COMMIT:5:split:1"}),
     true, {"Existing a:source.sqsa is V13.10.30.1\r\n", "Model: K70QSA"}, {"ERROR"},
     {{"FLASH_RECORD", kRecords + 1}, {"FILE_SIZE", kFiles + 1}}},
    // Late replies: just inside the timeout (no retry) and just past it (a
    // retry, and the late reply must not be taken for a later one).
    {"LateReplies", false,
     Faults({"FILE_SIZE:2:delay:2300", "FLASH_RECORD:10:delay:4300", "FILE_WRITE:2:delay:3700",
             "FILE_COMMIT:4:delay:5700", "READ_OPT_MEM:1:delay:3700"}),
     true, {"Existing a:source.sqsa is V13.10.30.1\r\n"}, {"ERROR"},
     {{"FILE_SIZE", kFiles}, {"FLASH_RECORD", kRecords}, {"FILE_COMMIT", kDownloads + 1}, {"READ_OPT_MEM", 2}}},

    // Faults on every try of one request: the run ends there.
    {"RecordRefused", false, Faults({"FLASH_RECORD:100:status:1", "FLASH_RECORD:101:status:1",
                                     "FLASH_RECORD:102:status:1"}),
     false, {"ERROR: ProgramFlash: FLASH_RECORD: Transmit:Checksum Error          \r\n"},
     {"application.mot  11.04.01.02 to 16.02.10.02 Done"}, {{"FLASH_RECORD", 102}, {"FILE_SIZE", 0}}},
    {"EraseReplyDamagedEveryTry", false, Faults({"ERASE_FLASH:4:pcs", "ERASE_FLASH:5:pcs", "ERASE_FLASH:6:pcs"}),
     false, {"EraseFlash: GetPacket: Payload CS Error          \r\n"}, {"Flash Erased Successfully"},
     {{"ERASE_FLASH", 6}, {"FLASH_RECORD", 0}}},
    {"CommitHeaderDamaged", false,
     Join(kCurrentFirmware, Faults({"FILE_COMMIT:1:hcs", "FILE_COMMIT:2:hcs", "FILE_COMMIT:3:hcs"})), false,
     {"ERROR: a:slm.sqsa: DownloadFile: GetPacket: Header CS Error          \r\n"},
     {"a:slm.sqsa       V00.00.00.00 to V12.04.02.03 Done"}, {{"FILE_SIZE", 2}, {"FILE_COMMIT", 3}}, false},
    {"ChunkUnanswered", false,
     Join(kCurrentFirmware, Faults({"FILE_WRITE:1:silent", "FILE_WRITE:2:silent", "FILE_WRITE:3:silent"})), false,
     {"ERROR: a:slm.sqsa: DownloadFile: GetPacket: Header Timeout          \r\n"},
     {"a:slm.sqsa       V00.00.00.00 to V12.04.02.03 Done"}, {{"FILE_SIZE", 2}, {"FILE_COMMIT", 0}}, false},
    // The instrument drops the connection during a file: the try fails at
    // once, the retry connects again, and the run completes. Over TCP the
    // instrument forgets the chunks it held with the connection (see
    // CheckRow), so the file must go again from its start.
    {"ConnectionDroppedMidFile", true, Join(kCurrentFirmware, Faults({"FILE_WRITE:3:close"})), true,
     {"a:slm.sqsa: DownloadFile: Link Opened Again, Sending the File From Its Start",
      "a:slm.sqsa       V00.00.00.00 to V12.04.02.03 Done Ec:0 Ee:0 Ei:0 Es:0 Eu:0"},
     {"ERROR"}, {{"FILE_COMMIT", kDownloads}}, false},
    // Dropped at the commit: the commit is not sent again on the new
    // connection, which holds no chunk; the file goes again, with its commit.
    {"ConnectionDroppedAtCommit", true, Join(kCurrentFirmware, Faults({"FILE_COMMIT:2:close"})), true,
     {"a:cso_ctb.sqsa: DownloadFile: Link Opened Again, Sending the File From Its Start"}, {"ERROR"},
     {{"FILE_COMMIT", kDownloads + 1}}, false},
    // Dropped between the size query and the header read: the instrument
    // has forgotten which file was named, so the size is asked again; the
    // current module is not taken for version 0.0.0.0 and rewritten.
    {"ConnectionDroppedBeforeHeaderRead", true, Join(kCurrentFirmware, Faults({"FILE_READ:1:close"})), true,
     {"Existing a:source.sqsa is V13.10.30.1\r\n"}, {"ERROR", "a:source.sqsa    V"},
     {{"FILE_SIZE", kFiles + 1}, {"FILE_COMMIT", kDownloads}}, false},
    // The instrument switches to 115200 baud but its acknowledgement is
    // damaged: the retries at the old speed go unheard. The port is searched
    // again at every speed, after the first switch and after the one that
    // follows the restart from the boot loader, and the update completes.
    {"SpeedChangeAcknowledgementLost", false,
     Join({"--boot-loader", "--reset-silence", "300"}, Faults({"SET_BAUD:1:hcs", "SET_BAUD:2:hcs"})), true,
     {"Baud Rate Change to 115200 Not Confirmed ("}, {"ERROR"},
     {{"SET_BAUD", 2}, {"RESET", 2}}},
    // The instrument refuses the new speed with an error status on every
    // try: it answered at its old speed, so it is still there. The run goes
    // on over the open port; the one ping is the start-up search's.
    {"SpeedChangeRefused", false,
     Join(kCurrentFirmware, Faults({"SET_BAUD:1:status", "SET_BAUD:2:status:2", "SET_BAUD:3:status"})), true,
     {"Baud Rate Change to 115200 Refused (Transmit:Command Error); Going On at the Current Speed\r\n"},
     {"ERROR", "Not Confirmed"}, {{"SET_BAUD", 3}, {"PING", 1}}, false},
    // Refused twice, then switched with its acknowledgement damaged: the
    // last try brought no valid reply, so the earlier refusals prove nothing
    // and the port is searched again (found at 115200).
    {"SpeedChangeRefusedThenSwitched", false,
     Join(kCurrentFirmware, Faults({"SET_BAUD:1:status", "SET_BAUD:2:status", "SET_BAUD:3:hcs"})), true,
     {"Baud Rate Change to 115200 Not Confirmed (GetPacket: Header CS Error); Searching Again\r\n"},
     {"ERROR", "Refused"}, {{"SET_BAUD", 3}, {"PING", 2}}, false},
    // The option memory cannot be read, or not written: the run still ends
    // the update and restarts the instrument, unstamped, but fails (exit 1).
    {"OptionMemoryUnreadable", false,
     Join(kCurrentFirmware, Faults({"READ_OPT_MEM:1:status:3", "READ_OPT_MEM:2:status:3", "READ_OPT_MEM:3:status:3"})),
     true, {"ERROR: ReadOptMem: Unsupported Error\r\nCannot Update Package Version\r\n"}, {"Package Version Upgraded"},
     {{"WRITE_OPT_MEM", 0}}, false},
    {"OptionMemoryWriteUnanswered", false,
     Join(kCurrentFirmware, Faults({"WRITE_OPT_MEM:1:silent", "WRITE_OPT_MEM:2:silent", "WRITE_OPT_MEM:3:silent"})),
     true, {"ERROR: WriteOptMem: GetPacket: Header Timeout\r\nCannot Update Package Version\r\n"},
     {"Package Version Upgraded"}, {{"WRITE_OPT_MEM", 3}}, false},
};

class FaultRunTest : public E2eTest {
protected:
    void CheckRow(const FaultRow& row);

    // Drive a: holding the package's own a:source.sqsa, so its header is read.
    std::string DriveWithCurrentSource() {
        const std::string folder = NewFolder("qsa-e2e-drive-");
        std::filesystem::copy_file(QSA_PACKAGE_DIR "/source.sqsa", folder + "/source.sqsa");
        return folder;
    }
};

class FaultMatrix : public FaultRunTest, public ::testing::WithParamInterface<FaultRow> {};

TEST(FaultMatrixPackage, RowsCountTheDeliveredPackage) {
    EXPECT_EQ(static_cast<int>(PackageImage().records.size()), kRecords);
    EXPECT_EQ(static_cast<int>(PackageFiles().size()), kFiles);
}

void FaultRunTest::CheckRow(const FaultRow& row) {
    Scenario scenario;
    scenario.instrument = Join(row.instrument, {"--drive-a", DriveWithCurrentSource()});
    // Over TCP the stricter instrument: one that ties a transfer, and the
    // file its size query named, to the connection, and writes chunks as
    // they come. A chunk that does not continue what the connection carried,
    // a commit of what it did not carry, or a header read before a size
    // query on it is a protocol violation (and a damaged file).
    if (row.overTcp) scenario.instrument.push_back("--append-chunks");
    scenario.overTcp = row.overTcp;
    if (row.overTcp) scenario.input = "{ADDR}\n";
    const Outcome run = Run(scenario);

    EXPECT_EQ(run.simStatus, 0) << "the instrument saw a protocol violation";
    for (const std::string& text : row.logHas) EXPECT_TRUE(Has(run.log, text)) << "log lacks: " << text;
    for (const std::string& text : row.logLacks) EXPECT_FALSE(Has(run.log, text)) << "log has: " << text;
    for (const auto& [command, times] : row.requestCounts)
        EXPECT_EQ(CountRequests(run.requests, command), times) << command;
    const std::vector<std::string> states = UpdateStates(run.saveDir);
    if (row.updateStates.empty()) {
        // Random faults may repeat either state; it must still open and close.
        ASSERT_FALSE(states.empty());
        EXPECT_EQ(states.front(), kBegin);
        EXPECT_EQ(states.back(), kEnd);
    } else {
        EXPECT_EQ(states, row.updateStates);
    }
    ExpectWholeCrLfLines(run.log);
    if (row.succeeds) {
        // Everything written; without the package stamp the run still fails.
        const bool stamped = !Has(run.log, "Cannot Update Package Version");
        EXPECT_EQ(run.exitCode, stamped ? 0 : 1) << Tail(run.log);
        ExpectDrivesHoldPackage(run.saveDir);
        if (row.firmwareDue) {
            ExpectFlashHoldsImage(run.saveDir);
        } else {
            ExpectFlashUntouched(run.saveDir);
        }
        EXPECT_EQ(OptMemHex(run.saveDir), stamped ? kStamp : "00000000");
        ASSERT_FALSE(run.requests.empty());
        EXPECT_EQ(run.requests.back().rfind("RESET ", 0), 0u);
    } else {
        EXPECT_EQ(run.exitCode, 1) << Tail(run.log);
        EXPECT_TRUE(Has(run.console, "\nPress ENTER to Exit\n"));
        EXPECT_FALSE(Has(run.log, "Package Version"));
        EXPECT_EQ(CountRequests(run.requests, "RESET"), 0);
    }
}

TEST_P(FaultMatrix, CompletesExactlyOrFailsCleanly) { CheckRow(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Rows, FaultMatrix, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<FaultRow>& info) { return info.param.name; });

// A seeded schedule of single faults at a low rate over whole updates; the
// simulator never faults two requests in a row, so retries must repair all.
// The instruments say "absent" in their different ways (the drives hold
// one file, so every other size query meets a missing file), and over TCP
// a dropped connection is among the faults, against an instrument that
// forgets its transfer with the connection.
struct RandomRun {
    int seed;
    bool overTcp;
    const char* missingFile;
};

class RandomFaults : public FaultRunTest, public ::testing::WithParamInterface<RandomRun> {};

TEST_P(RandomFaults, WholeUpdateCompletesExactly) {
    const RandomRun& run = GetParam();
    FaultRow row{"random", run.overTcp,
                 {"--fault-seed", std::to_string(run.seed), "--fault-rate", "0.0004", "--missing-file",
                  run.missingFile},
                 true, {}, {"ERROR"}, {}, true, {}};
    CheckRow(row);
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomFaults,
                         ::testing::Values(RandomRun{11, false, "minus-one"}, RandomRun{12, false, "refused"},
                                           RandomRun{13, true, "refused"}),
                         [](const ::testing::TestParamInfo<RandomRun>& info) {
                             return "Seed" + std::to_string(info.param.seed) +
                                    (info.param.overTcp ? "OverTcp" : "Serial");
                         });

// A reply that comes after its timeout must not be taken for the answer to
// the next request: otherwise, over TCP, every later request would read the
// reply of the one before (size answers taken for acknowledgements, files
// skipped that were due).
TEST_F(FaultRunTest, LateRepliesOverTcpKeepRepliesInStep) {
    CheckRow({"LateRepliesOverTcp", true,
              Faults({"FILE_SIZE:2:delay:2300", "FLASH_RECORD:10:delay:4300", "FILE_WRITE:2:delay:3700",
                      "FILE_COMMIT:4:delay:5700", "READ_OPT_MEM:1:delay:3700"}),
              true, {"Existing a:source.sqsa is V13.10.30.1\r\n"}, {"ERROR"},
              {{"FILE_SIZE", kFiles}, {"FLASH_RECORD", kRecords}, {"FILE_COMMIT", kDownloads + 1},
               {"READ_OPT_MEM", 2}}});
}

// Over TCP a reply whose header checksum is broken is dropped after its
// 32 header bytes; the payload behind it must be thrown away before the
// retry, or every later header would be read out of step.
TEST_F(FaultRunTest, DamagedHeaderOverTcpLeavesNothingBehind) {
    CheckRow({"DamagedSizeHeaderOverTcp", true, Faults({"FILE_SIZE:3:hcs"}), true,
              {"Existing a:source.sqsa is V13.10.30.1\r\n"}, {"ERROR"}, {{"FILE_SIZE", kFiles + 1}}});
}

}  // namespace
}  // namespace e2e
