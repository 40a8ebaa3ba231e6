// Packet arithmetic that no exchange test pins down on its own, and the
// wire trace file.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>

#include "link/trace.h"
#include "tests/link/link_fixture.h"
#include "tests/support/scratch_folder.h"

namespace {

TEST(PacketFormat, PayloadChecksumOverTheLengthField) {
    auto p = std::make_unique<Packet>();
    std::memcpy(p->payload, "abcdef", 6);
    struct Case {
        int32_t length;
        uint32_t checksum;
    };
    // The expected values fit a checksum that negates the byte sum of the first payloadLength
    // bytes: 'a'+'b'+'c' is 97+98+99 = 294 = 0x126, and 0 - 0x126 = 0xFFFFFEDA. A zero or negative
    // length sums nothing and gives 0.
    const Case cases[] = {{3, 0xFFFFFEDAu}, {0, 0}, {-4, 0}};
    for (const Case& c : cases) {
        p->header.payloadLength = c.length;
        EXPECT_EQ(c.checksum, PayloadChecksum(*p)) << c.length;
    }
    // A length beyond the area is summed over the area only.
    std::memset(p->payload, 1, kMaxPayload);
    // This is the largest int32_t. Clamped to kMaxPayload bytes of value 1, the sum is
    // kMaxPayload, and its negation wraps to 0u - kMaxPayload.
    p->header.payloadLength = 0x7FFFFFFF;
    EXPECT_EQ(0u - kMaxPayload, PayloadChecksum(*p));
}

TEST(PacketFormat, HeaderChecksumIgnoresItsOwnFieldAndWordOrder) {
    auto p = std::make_unique<Packet>();
    std::memcpy(p->header.magic, kMagic, 4);
    p->header.byteOrderMarker = kByteOrderMarker;
    p->header.statusWord = kHostStatusWord;
    p->header.headerChecksum = 0x12345678;
    EXPECT_EQ(0xFFFFFDDDu, HeaderChecksum(*p));
    // Computing the checksum also leaves the stored field at zero rather than at 0x12345678.
    EXPECT_EQ(0u, p->header.headerChecksum);
    // Putting the header words in the other byte order leaves the result unchanged, so it does not
    // depend on the order of bytes within the words.
    SwapHeaderWords(*p, 1);
    EXPECT_EQ(0xFFFFFDDDu, HeaderChecksum(*p));
}

TEST(PacketFormat, LinkWordsAndHeaderWordsFollowSwapBytes) {
    uint8_t bytes[4];
    // With swapBytes 1 the most significant byte is stored first. Reading those bytes with 0 gives
    // the reversed value, and writing with 0 stores the least significant byte first.
    PutLinkWord(bytes, 0x11223344, 1);
    EXPECT_EQ(0, std::memcmp(bytes, "\x11\x22\x33\x44", 4));
    EXPECT_EQ(0x11223344u, GetLinkWord(bytes, 1));
    EXPECT_EQ(0x44332211u, GetLinkWord(bytes, 0));
    PutLinkWord(bytes, 0x11223344, 0);
    EXPECT_EQ(0, std::memcmp(bytes, "\x44\x33\x22\x11", 4));

    auto p = std::make_unique<Packet>();
    p->header.commandWord = CommandWord(CMD_SET_BAUD);
    // For both settings, GetLinkWord with the same flag reads the swapped field back as the host
    // value, and a second SwapHeaderWords restores it.
    for (int swapBytes : {0, 1}) {
        SwapHeaderWords(*p, swapBytes);
        EXPECT_EQ(CommandWord(CMD_SET_BAUD), GetLinkWord(reinterpret_cast<uint8_t*>(&p->header.commandWord), swapBytes));
        SwapHeaderWords(*p, swapBytes);
        EXPECT_EQ(CommandWord(CMD_SET_BAUD), p->header.commandWord);
    }
}

class WireTrace : public SerialFixture {
protected:
    // The variable goes back to its earlier value before TraceRestart runs, so the restart sees
    // the environment later tests will have; the file is removed last.
    void TearDown() override {
        env_.reset();
        TraceRestart();
        std::filesystem::remove(path_);
    }
    testsupport::ScratchFolder folder_{"qsa_trace_"};
    // Declared after folder_, so folder_ is already built when this initializer calls its path().
    std::filesystem::path path_ = folder_.path() + "/trace.txt";
    std::unique_ptr<rawpeer::ScopedEnv> env_;
};

TEST_F(WireTrace, OneLinePerPacketAndTheOutcomeOfFailures) {
    std::filesystem::remove(path_);
    env_ = std::make_unique<rawpeer::ScopedEnv>(kTraceVariable, path_.string());
    TraceRestart();
    ReplySpec good;
    good.commandWord = 0x00010100;
    good.statusWord = 0x0001000C;
    good.payload = {'K', '7', '0'};
    ReplySpec bad = good;
    bad.breakPayloadChecksum = true;
    BeginRequest(s(), CMD_WHO_ARE_YOU, 0);
    // The first try's reply has a broken payload checksum and fails; the second try's good reply
    // gives 1, and this yields the first five expected lines.
    ASSERT_EQ(1, TransmitAgainst({Reply(bad), Reply(good)}, 1000, 2));
    // A request left unanswered, then its late reply, awaited before the
    // next request: shown, and dropped.
    BeginRequest(s(), 0x0999, 0);
    ASSERT_EQ(0, TransmitAgainst({}, 300, 1));
    ReplySpec late = good;
    late.commandWord = CommandWord(0x0999) | kReplyFlag;
    ASSERT_TRUE(rawpeer::WriteAll(peerFd(), Reply(late)));
    ReplySpec own = good;
    own.commandWord = CommandWord(CMD_FILE_SIZE) | kReplyFlag;
    // The late 0x0999 reply is read and dropped before this request goes out, so it appears as the
    // ok-stale line ahead of the FILE_SIZE TX line.
    BeginRequest(s(), CMD_FILE_SIZE, 0);
    ASSERT_EQ(1, TransmitAgainst({Reply(own)}, 1000, 1));

    std::ifstream in(path_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    const char* expected[] = {
        R"( *\d+ TX CMD_WHO_ARE_YOU len=0 status=0x80010000)",
        R"( *\d+ RX CMD_WHO_ARE_YOU len=3 status=0x0001000C reply=0 checksums=payload-bad)",
        R"( *\d+ FAIL GetPacket: Payload CS Error)",
        R"( *\d+ TX CMD_WHO_ARE_YOU len=0 status=0x80010000)",
        R"( *\d+ RX CMD_WHO_ARE_YOU len=3 status=0x0001000C reply=0 checksums=ok)",
        R"( *\d+ TX CMD_0x0999 len=0 status=0x80010000)",
        R"( *\d+ FAIL GetPacket: Header Timeout)",
        R"( *\d+ RX CMD_0x0999 len=3 status=0x0001000C reply=0 checksums=ok-stale)",
        R"( *\d+ TX CMD_FILE_SIZE len=0 status=0x80010000)",
        R"( *\d+ RX CMD_FILE_SIZE len=3 status=0x0001000C reply=0 checksums=ok)",
    };
    // Checked with ASSERT first, so the loop never indexes past expected.
    ASSERT_EQ(std::size(expected), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_TRUE(std::regex_match(lines[i], std::regex(expected[i]))) << lines[i];
}

TEST_F(WireTrace, UnsetVariableWritesNothing) {
    std::filesystem::remove(path_);
    env_ = std::make_unique<rawpeer::ScopedEnv>(kTraceVariable, std::nullopt);
    TraceRestart();
    BeginRequest(s(), CMD_PING, 0);
    EXPECT_EQ(1, TransmitAgainst({Reply(ReplySpec{})}, 1000, 1));
    EXPECT_FALSE(std::filesystem::exists(path_));
}

}  // namespace
