// The simulator's packets and its serial line behaviour.
#include "tests/sim/sim_fixture.h"
#include "tests/support/raw_peer.h"

namespace simtest {
namespace {

TEST(PeerEncoder, MatchesTheKnownPingBytes) {
    // Cross-check of the test's own encoder against a hand-written request.
    Bytes expected = {0x7E, 0x7E, 0x5F, 0x3D, 0x04, 0x03, 0x02, 0x01, 0xFF, 0xFF, 0xFD, 0xDD, 0, 0, 0, 0,
                      0,    0,    0,    0,    0x80, 0x01, 0,    0,    0,    0,    0,    0,    0, 0, 0, 0};
    EXPECT_EQ(rawpeer::BuildRequest(CMD_PING, {}, true), expected);
}

struct PingCase {
    sim::ByteOrder order;
    bool requestBigEndian;
    bool boot;
    uint32_t deviceCode;
    uint32_t expectedStatusWord;
};

class PingAnswer : public ::testing::TestWithParam<PingCase> {};

TEST_P(PingAnswer, CarriesByteOrderDeviceCodeAndStateBits) {
    const PingCase& c = GetParam();
    sim::SimConfig config;
    config.order = c.order;
    config.deviceCode = c.deviceCode;
    config.inApplication = !c.boot;
    config.powerA = false;
    config.powerB = true;
    config.formatNeededB = true;
    Instrument instrument;
    instrument.Start(config);
    // The first ping of a search goes out in whatever order the host guesses.
    instrument.host.bigEndian = c.requestBigEndian;
    Reply reply = instrument.Ask(CMD_PING);
    EXPECT_EQ(reply.bigEndian, c.order == sim::ByteOrder::Big);
    EXPECT_EQ(reply.commandWord, 0x100u);
    EXPECT_EQ(reply.statusWord, c.expectedStatusWord);
    EXPECT_TRUE(reply.payload.empty());
}

INSTANTIATE_TEST_SUITE_P(
    BothOrders, PingAnswer,
    ::testing::Values(PingCase{sim::ByteOrder::Big, true, false, 0x10000, 0x00010094},
                      PingCase{sim::ByteOrder::Little, true, false, 0xD0000, 0x000D0094},
                      PingCase{sim::ByteOrder::Little, false, true, 0x60000, 0x00060090}));

// An instrument that does not echo the command code: every reply names the
// one code, and its status byte still says how the request went.
TEST(FixedReplyCode, EveryReplyNamesItWithItsOwnStatus) {
    sim::SimConfig config;
    config.fixedReplyCode = true;
    config.replyCode = 0x0117;
    Instrument instrument;
    instrument.Start(config);
    EXPECT_EQ(instrument.Ask(CMD_PING).commandWord, 0x01170100u);
    Reply identity = instrument.Ask(CMD_WHO_ARE_YOU);
    EXPECT_EQ(identity.commandWord, 0x01170100u);
    EXPECT_FALSE(identity.payload.empty());
    EXPECT_EQ(instrument.Ask(0x0999).commandWord, 0x01170100u | STATUS_UNSUPPORTED);
}

TEST(SimulatorSpeed, HearsOnlyItsOwnSpeedAndMovesTo115200OnRequest) {
    sim::SimConfig config;
    config.initialBaud = 57600;
    Instrument instrument;
    instrument.Start(config);
    ASSERT_TRUE(SetSpeed(instrument.host, 38400));
    EXPECT_TRUE(instrument.StaysSilent(CMD_PING));
    EXPECT_GT(instrument.State().ignoredBytes, 0u);

    ASSERT_TRUE(SetSpeed(instrument.host, 57600));
    EXPECT_TRUE(instrument.Answers(CMD_PING));
    // The acknowledgement still comes at the old speed.
    EXPECT_EQ(instrument.Ask(CMD_SET_BAUD, instrument.W(115200)).status(), 0u);
    EXPECT_TRUE(instrument.StaysSilent(CMD_PING));
    ASSERT_TRUE(SetSpeed(instrument.host, 115200));
    EXPECT_TRUE(instrument.Answers(CMD_PING));
}

TEST(SimulatorSpeed, RefusesASpeedOtherThan115200) {
    Instrument instrument;
    instrument.Start(sim::SimConfig{});
    EXPECT_EQ(instrument.Ask(CMD_SET_BAUD, instrument.W(57600)).status(), STATUS_INVALID);
    EXPECT_TRUE(instrument.Answers(CMD_PING));
}

TEST(SimulatorPacing, RepliesNoSoonerThanTheWireAllowsAndCountsTheLowerBound) {
    sim::SimConfig config;
    config.pace = true;
    config.resetSilenceMs = 0;
    Instrument instrument;
    instrument.Start(config);
    auto start = std::chrono::steady_clock::now();
    Reply reply = instrument.Ask(CMD_WHO_ARE_YOU);
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // Request and reply together at 38400 baud, 10 bits a byte.
    double wireMs = (32.0 + 32.0 + static_cast<double>(reply.payload.size())) * 10 * 1000 / 38400;
    EXPECT_GE(static_cast<double>(elapsed.count()), wireMs - 1);
    instrument.Ask(CMD_RESET);
    // Plus the reset's own 64 bytes on the wire and the host's 10 s pause.
    double resetWireMs = 64.0 * 10 * 1000 / 38400;
    EXPECT_NEAR(instrument.State().lowerBoundMs, wireMs + resetWireMs + 10000, 1.0);
}

}  // namespace
}  // namespace simtest
