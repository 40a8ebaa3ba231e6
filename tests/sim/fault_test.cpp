// Faults hit exactly the request they were set for.
#include "sim/faults.h"
#include "tests/sim/sim_fixture.h"

namespace simtest {
namespace {

sim::FaultSpec Fault(uint32_t command, int occurrence, sim::FaultKind kind, int arg = -1) {
    sim::FaultSpec f;
    f.command = command;
    f.occurrence = occurrence;
    f.kind = kind;
    f.arg = arg;
    return f;
}

// What the host sees of each of three FILE_SIZE requests.
enum class Seen { Sound, Status2, Nothing, BrokenChecksum, Noise };

Seen Observe(Instrument& instrument, Seen expected) {
    Reply reply;
    int wait = expected == Seen::Nothing ? kNoReplyWaitMs : kReplyTimeoutMs;
    if (!Exchange(instrument.host, CMD_FILE_SIZE, Text("a:x.bin"), &reply, wait)) return Seen::Nothing;
    if (!reply.checksumsHold) return Seen::BrokenChecksum;
    if (reply.noiseBefore > 0) return Seen::Noise;
    return reply.status() == 2 ? Seen::Status2 : Seen::Sound;
}

struct FaultCase {
    const char* name;
    sim::FaultKind kind;
    int arg;
    Seen seen;
};

class ChosenFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ChosenFault, HitsOnlyTheSecondOccurrence) {
    const FaultCase& c = GetParam();
    sim::SimConfig config;
    config.faults.push_back(Fault(CMD_FILE_SIZE, 2, c.kind, c.arg));
    Instrument instrument;
    instrument.Start(config);
    EXPECT_TRUE(instrument.Answers(CMD_PING));   // other commands do not count
    EXPECT_EQ(Observe(instrument, Seen::Sound), Seen::Sound);
    EXPECT_EQ(Observe(instrument, c.seen), c.seen);
    EXPECT_EQ(Observe(instrument, Seen::Sound), Seen::Sound);
    sim::InstrumentState state = instrument.State();
    ASSERT_EQ(state.requests.size(), 4u);
    EXPECT_NE(state.requests[2].find(std::string("fault=") + c.name), std::string::npos) << state.requests[2];
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ChosenFault,
    ::testing::Values(FaultCase{"status", sim::FaultKind::Status, 2, Seen::Status2},
                      FaultCase{"silent", sim::FaultKind::Silent, -1, Seen::Nothing},
                      FaultCase{"hcs", sim::FaultKind::HeaderChecksum, -1, Seen::BrokenChecksum},
                      FaultCase{"pcs", sim::FaultKind::PayloadChecksum, -1, Seen::BrokenChecksum},
                      FaultCase{"garbage", sim::FaultKind::Garbage, 6, Seen::Noise}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST(ChosenFault, ParsesTheCommandLineForm) {
    sim::FaultSpec f;
    std::string error;
    ASSERT_TRUE(sim::ParseFault("FILE_WRITE:3:status:2", &f, &error)) << error;
    EXPECT_EQ(f.command, CMD_FILE_WRITE);
    EXPECT_EQ(f.occurrence, 3);
    EXPECT_EQ(f.kind, sim::FaultKind::Status);
    EXPECT_EQ(f.arg, 2);
    for (const char* bad : {"FILE_WRITE:0:silent", "NOPE:1:silent", "PING:1:boom", "PING:1", "PING:1:status:0",
                            "PING:x:silent", "PING:1:delay:9999999"})
        EXPECT_FALSE(sim::ParseFault(bad, &f, &error)) << bad;
}

TEST(TcpFault, SplitReplyArrivesWholeAndClosedConnectionIsAcceptedAgain) {
    sim::SimConfig config;
    config.useTcp = true;
    config.faults.push_back(Fault(CMD_WHO_ARE_YOU, 1, sim::FaultKind::Split, 3));
    config.faults.push_back(Fault(CMD_PING, 1, sim::FaultKind::Close));
    Instrument instrument;
    instrument.Start(config);
    EXPECT_FALSE(instrument.Ask(CMD_WHO_ARE_YOU).payload.empty());
    EXPECT_TRUE(instrument.StaysSilent(CMD_PING));
    ASSERT_TRUE(OpenTcp(instrument.host, sim::SimulatorTcpPort(*instrument.sim)));
    EXPECT_TRUE(instrument.Answers(CMD_PING));
}

// A random schedule that would fault every request it may.
sim::FaultSchedule ScheduleAtFullRate(uint32_t seed) {
    sim::SimConfig config;
    config.faultSeed = seed;
    config.faultRate = 1.0;
    sim::FaultSchedule schedule;
    sim::InitFaults(schedule, config);
    return schedule;
}

// Over TCP, an instrument whose first ping drops the connection: the test
// connects again when it chooses (ConnectAgain).
void StartOverTcp(Instrument& instrument, sim::SimConfig config) {
    config.useTcp = true;
    config.faults.push_back(Fault(CMD_PING, 1, sim::FaultKind::Close));
    instrument.Start(config);
}

void ConnectAgain(Instrument& instrument) {
    ASSERT_TRUE(instrument.StaysSilent(CMD_PING));
    ASSERT_TRUE(OpenTcp(instrument.host, sim::SimulatorTcpPort(*instrument.sim)));
}

// An instrument that ties a transfer to its connection: after a reconnect
// the chunk held and the file named by the size query are gone, and what
// comes next is taken as it is, so a file split by a reconnect is stored
// with a hole of zeros.
TEST(TcpFault, ForgetfulInstrumentLosesTheTransferWithTheConnection) {
    sim::SimConfig config;
    config.forgetOnConnect = true;
    Instrument instrument;
    StartOverTcp(instrument, config);
    ASSERT_EQ(instrument.Ask(CMD_FILE_WRITE, Concat(instrument.W(0), Bytes(256, 0x11))).status(), 0u);
    ASSERT_EQ(instrument.Ask(CMD_FILE_COMMIT, Concat(instrument.W(256), Text("a:kept.bin"))).status(), 0u);
    ASSERT_EQ(instrument.Ask(CMD_FILE_SIZE, Text("a:kept.bin")).status(), 0u);
    ASSERT_EQ(instrument.Ask(CMD_FILE_WRITE, Concat(instrument.W(0), Bytes(256, 0x22))).status(), 0u);
    ConnectAgain(instrument);

    EXPECT_EQ(instrument.Ask(CMD_FILE_READ, Concat(instrument.W(0), instrument.W(4))).status(), STATUS_COMMAND);
    EXPECT_EQ(instrument.Ask(CMD_FILE_WRITE, Concat(instrument.W(256), Bytes(4, 0x33))).status(), 0u);
    EXPECT_EQ(instrument.Ask(CMD_FILE_COMMIT, Concat(instrument.W(260), Text("a:holed.bin"))).status(), 0u);
    const sim::InstrumentState state = instrument.State();
    Bytes holed(256, 0);
    holed.insert(holed.end(), 4, 0x33);
    EXPECT_EQ(state.driveA.at("holed.bin"), holed);
    EXPECT_EQ(state.driveA.at("kept.bin"), Bytes(256, 0x11));
    EXPECT_TRUE(state.violations.empty());
}

// The appending instrument writes chunks where its bytes end, whatever their
// offsets say, and knows nothing of an earlier connection: a host that
// continues a file, commits it or reads a header on a new connection, or
// sends chunks out of order, is caught, and the file it stored shows it.
enum class Step { Chunk, Commit, Size, Read, Reconnect };
struct AppendStep {
    Step step;
    uint32_t word = 0;     // a chunk's offset, a commit's length
    uint8_t fill = 0;      // a chunk's bytes
    uint32_t count = 0;    // a chunk's length
    uint32_t status = 0;   // the reply's status
};
struct AppendCase {
    const char* name;
    std::vector<AppendStep> steps;
    size_t violations;
    Bytes stored;          // a:f.bin as stored; empty: not stored
};

Bytes Fill(std::initializer_list<std::pair<uint8_t, size_t>> runs) {
    Bytes bytes;
    for (const auto& [value, count] : runs) bytes.insert(bytes.end(), count, value);
    return bytes;
}

class AppendingInstrument : public ::testing::TestWithParam<AppendCase> {};

TEST_P(AppendingInstrument, StoresChunksAsTheyComeAndFlagsWhatANewConnectionCannotHold) {
    const AppendCase& c = GetParam();
    sim::SimConfig config;
    config.appendChunks = true;
    Instrument instrument;
    StartOverTcp(instrument, config);
    for (const AppendStep& s : c.steps) {
        Reply reply;
        switch (s.step) {
        case Step::Chunk:
            reply = instrument.Ask(CMD_FILE_WRITE, Concat(instrument.W(s.word), Bytes(s.count, s.fill)));
            break;
        case Step::Commit:
            reply = instrument.Ask(CMD_FILE_COMMIT, Concat(instrument.W(s.word), Text("a:f.bin")));
            break;
        case Step::Size:
            reply = instrument.Ask(CMD_FILE_SIZE, Text("a:f.bin"));
            break;
        case Step::Read:
            reply = instrument.Ask(CMD_FILE_READ, Concat(instrument.W(0), instrument.W(4)));
            break;
        case Step::Reconnect:
            ConnectAgain(instrument);
            continue;
        }
        EXPECT_EQ(reply.status(), s.status) << c.name;
    }
    const sim::InstrumentState state = instrument.State();
    EXPECT_EQ(state.violations.size(), c.violations);
    const auto file = state.driveA.find("f.bin");
    EXPECT_EQ(file == state.driveA.end() ? Bytes{} : file->second, c.stored);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, AppendingInstrument,
    ::testing::Values(
        AppendCase{"InOrderWithARepeatedChunk",
                   {{Step::Chunk, 0, 0x11, 256}, {Step::Chunk, 256, 0x22, 4}, {Step::Chunk, 256, 0x33, 4},
                    {Step::Commit, 260}},
                   0, Fill({{0x11, 256}, {0x33, 4}})},
        AppendCase{"OutOfOrderIsStoredAsItCame",
                   {{Step::Chunk, 0, 0x11, 256}, {Step::Chunk, 512, 0x33, 4}, {Step::Chunk, 256, 0x22, 256},
                    {Step::Commit, 516}},
                   2, Fill({{0x11, 256}, {0x33, 4}, {0x22, 256}})},
        AppendCase{"FileContinuedOnANewConnection",
                   {{Step::Chunk, 0, 0x11, 256}, {Step::Reconnect}, {Step::Chunk, 256, 0x22, 4},
                    {Step::Commit, 260, 0, 0, STATUS_COMMAND}},
                   2, {}},
        AppendCase{"CommitRepeatedOnANewConnection",
                   {{Step::Chunk, 0, 0x11, 4}, {Step::Commit, 4}, {Step::Commit, 4}, {Step::Reconnect},
                    {Step::Commit, 4, 0, 0, STATUS_COMMAND}},
                   1, Fill({{0x11, 4}})},
        AppendCase{"HeaderReadOnANewConnection",
                   {{Step::Chunk, 0, 0x11, 4}, {Step::Commit, 4}, {Step::Size}, {Step::Read}, {Step::Reconnect},
                    {Step::Read, 0, 0, 0, STATUS_COMMAND}, {Step::Size}, {Step::Read}},
                   1, Fill({{0x11, 4}})}),
    [](const ::testing::TestParamInfo<AppendCase>& info) { return std::string(info.param.name); });

// Over TCP a dropped connection is among the random faults, and noise before
// a reply never is (the stream has no start byte to find the reply again).
TEST(RandomFaults, OverTcpIncludeADroppedConnection) {
    sim::FaultSchedule schedule = ScheduleAtFullRate(3);
    sim::FaultSpec f;
    Bytes none;
    int closes = 0;
    for (int i = 0; i < 200; ++i) {
        if (!sim::NextFault(schedule, CMD_FILE_WRITE, none, true, &f)) continue;
        EXPECT_NE(f.kind, sim::FaultKind::Garbage);
        closes += f.kind == sim::FaultKind::Close;
    }
    EXPECT_GT(closes, 0);
}

TEST(RandomFaults, AreSingleAndSpareRequestsSentOnce) {
    sim::FaultSchedule schedule = ScheduleAtFullRate(7);
    sim::FaultSpec f;
    Bytes none;
    int faulted = 0;
    bool previous = false;
    for (int i = 0; i < 40; ++i) {
        bool now = sim::NextFault(schedule, CMD_FILE_WRITE, none, false, &f);
        EXPECT_FALSE(now && previous) << "two faults in a row at " << i;
        previous = now;
        faulted += now;
    }
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(sim::NextFault(schedule, CMD_RESET, none, false, &f));
    EXPECT_EQ(faulted, 20);
}

// A random late reply comes after the host has given up on it, while the
// retry waits; never to a request whose wait the host varies (the ping).
TEST(RandomFaults, LateRepliesComeJustAfterTheHostsTimeout) {
    struct Case {
        uint32_t command;
        int delayMs;  // 0: never delayed
    };
    const Case cases[] = {{CMD_FILE_SIZE, 3300}, {CMD_FLASH_RECORD, 5300}, {CMD_PING, 0}};
    for (const Case& c : cases) {
        for (bool overTcp : {false, true}) {
            SCOPED_TRACE(std::to_string(c.command) + (overTcp ? " over TCP" : " serial"));
            sim::FaultSchedule schedule = ScheduleAtFullRate(3);
            sim::FaultSpec f;
            Bytes none;
            int delays = 0;
            for (int i = 0; i < 200; ++i) {
                if (!sim::NextFault(schedule, c.command, none, overTcp, &f) || f.kind != sim::FaultKind::Delay) continue;
                ++delays;
                EXPECT_EQ(sim::FaultArg(f), c.delayMs);
            }
            EXPECT_EQ(delays > 0, c.delayMs > 0);
        }
    }
}

}  // namespace
}  // namespace simtest
