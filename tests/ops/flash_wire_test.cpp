// Erasing the flash block by block and programming the S3 records.
#include <gtest/gtest.h>

#include <string>

#include "link/packet.h"
#include "ops/flash.h"
#include "tests/ops/srec_lines.h"
#include "tests/ops/wire_fixture.h"

namespace {

using opswire::Bytes;
using opswire::WirePacket;

// Every test here opens the link with the flag true, the same flag these tests pass to Exchange,
// AckAll and PayloadWord, so requests and replies are read the same way.
class FlashWire : public opswire::WireTest {
protected:
    void SetUp() override { OpenLink(true); }

    // Asserts that each captured request is an erase command and collects the first payload word
    // of each. Wire order is kept, so tests can compare whole sequences, retries included.
    std::vector<uint32_t> EraseAddresses(const std::vector<WirePacket>& requests) {
        std::vector<uint32_t> addresses;
        for (const WirePacket& r : requests) {
            EXPECT_EQ(r.command(), CMD_ERASE_FLASH);
            addresses.push_back(opswire::PayloadWord(r, 0, true));
        }
        return addresses;
    }
    // Builds a peer handler that answers with a command error only when a request's first payload
    // word equals the given address, and with status 0 otherwise. It serves both erase blocks and
    // flash records, whose payloads both begin with the address.
    static rawpeer::PeerResponder::Handler RefuseAddress(uint32_t address) {
        return [address](const WirePacket& r) {
            bool refuse = opswire::PayloadWord(r, 0, true) == address;
            return opswire::Reply(r, true, refuse ? opswire::kStatusCommandError : 0);
        };
    }
    // Runs ProgramFlash while the peer acknowledges everything, and keeps the captured requests in
    // the member so a test can read them after the call. The result stays -1 only if the lambda
    // never ran.
    int Program(const std::string& image, const char* label = "Firmware") {
        int result = -1;
        requests = Exchange(true, AckAll(true), [&] {
            result = ProgramFlash(session, reinterpret_cast<const uint8_t*>(image.data()),
                                  static_cast<uint32_t>(image.size()), label);
        });
        return result;
    }
    std::vector<WirePacket> requests;
};

// One flash size: the block count set on the session, how many erase requests it must produce, and
// the address of the last one.
struct EraseCase {
    int blocks;
    size_t requests;
    uint32_t lastAddress;
};

class EraseWalk : public FlashWire, public ::testing::WithParamInterface<EraseCase> {};

// For 16 blocks, six 8 KB blocks from 0x01004000 to 0x0100E000 fill the rest of the first 64 KB
// above the 16 KB left below 0x01004000. Then 15 blocks of 64 KB follow, from 0x01010000 to
// 0x010F0000, making 21 requests. 32 and 64 blocks give 6 + 31 and 6 + 63.
TEST_P(EraseWalk, SixSmallBlocksThenTheLargeOnes) {
    session.flashBlocks = GetParam().blocks;
    opswire::CapturedOutput output;
    int result = 0;
    auto requests = Exchange(true, AckAll(true), [&] { result = EraseFlash(session); });
    std::string text = output.Take();
    EXPECT_EQ(result, 1);
    std::vector<uint32_t> addresses = EraseAddresses(requests);
    ASSERT_EQ(addresses.size(), GetParam().requests);
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(addresses[i], 0x01004000u + i * 0x2000u);
    }
    for (size_t i = 6; i < addresses.size(); ++i) {
        EXPECT_EQ(addresses[i], 0x01010000u + (i - 6) * 0x10000u);
    }
    EXPECT_EQ(addresses.back(), GetParam().lastAddress);
    // Progress shows each address in decimal: 16793600 is 0x01004000, the first block.
    EXPECT_NE(text.find("Erasing Flash: 16793600          \r"), std::string::npos) << text;
    EXPECT_NE(text.find("Erasing Flash: " + std::to_string(GetParam().lastAddress) + "\r"), std::string::npos);
    EXPECT_NE(text.find("Flash Erased Successfully. Ec:0 Ee:0 Ei:0 Es:0 Eu:0          \n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(FlashSizes, EraseWalk,
                         ::testing::Values(EraseCase{16, 21, 0x010F0000u}, EraseCase{32, 37, 0x011F0000u},
                                           EraseCase{64, 69, 0x013F0000u}));

// A one-block flash is erased by a single request with address 0. Unlike a refused block, a
// refusal here is not retried, and the next try, with the peer accepting, again sends just one
// request.
TEST_F(FlashWire, SmallFlashIsErasedWholeByOneTry) {
    session.flashBlocks = 1;
    opswire::CapturedOutput output;
    auto requests = Exchange(true, RefuseAddress(0), [&] { EXPECT_EQ(EraseFlash(session), 0); });
    EXPECT_EQ(EraseAddresses(requests), (std::vector<uint32_t>{0}));
    EXPECT_NE(output.Take().find("EraseFlash: Transmit:Command Error          \n"), std::string::npos);

    auto accepted = Exchange(true, AckAll(true), [&] { EXPECT_EQ(EraseFlash(session), 1); });
    EXPECT_EQ(accepted.size(), 1u);
}

TEST_F(FlashWire, UnknownFlashIsNotErased) {
    session.flashBlocks = 0;
    auto requests = Exchange(true, AckAll(true), [&] { EXPECT_EQ(EraseFlash(session), 0); });
    EXPECT_TRUE(requests.empty());
}

// The third block is refused and sent three times in all. No later block is tried, so the success
// line never appears.
TEST_F(FlashWire, RefusedBlockStopsTheErase) {
    session.flashBlocks = 16;
    opswire::CapturedOutput output;
    auto requests = Exchange(true, RefuseAddress(0x01008000u), [&] { EXPECT_EQ(EraseFlash(session), 0); });
    EXPECT_EQ(EraseAddresses(requests),
              (std::vector<uint32_t>{0x01004000u, 0x01006000u, 0x01008000u, 0x01008000u, 0x01008000u}));
    std::string text = output.Take();
    EXPECT_NE(text.find("EraseFlash: Transmit:Command Error          \n"), std::string::npos);
    EXPECT_EQ(text.find("Flash Erased Successfully"), std::string::npos);
}

// The S0, S1 and S7 lines are skipped. The S3 records go out in image order even though the second
// has the lower address, and each payload is the four address bytes, most significant first, then
// the data.
TEST_F(FlashWire, OnlyS3RecordsAreSentInImageOrder) {
    const std::string image = "S00600004844521B\r\n" + S3Line(0x01010000, {1, 2, 3}) + "\r\n" +
                              "S1130000285F245F2212226A000424290008237C2A\r\n" + S3Line(0x01004000, {}) +
                              "\r\n" + "S70500000000FA\r\n";
    opswire::CapturedOutput output;
    EXPECT_EQ(Program(image, "App"), 1);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].command(), CMD_FLASH_RECORD);
    EXPECT_EQ(requests[0].payload, (Bytes{0x01, 0x01, 0x00, 0x00, 1, 2, 3}));
    EXPECT_EQ(requests[1].payload, (Bytes{0x01, 0x00, 0x40, 0x00}));  // count 5: the address only
    EXPECT_NE(output.Take().find("App Done Ec:0 Ee:0 Ei:0 Es:0 Eu:0          \n"), std::string::npos);
}

// recordsSent counts the S3 records that reached the peer before the failing line.
struct BadImageCase {
    const char* name;
    std::string image;
    size_t recordsSent;
};

class BadImage : public FlashWire, public ::testing::WithParamInterface<BadImageCase> {};

TEST_P(BadImage, FailsWithTheDecodeLineAfterTheGoodRecords) {
    opswire::CapturedOutput output;
    EXPECT_EQ(Program(GetParam().image), 0);
    EXPECT_EQ(requests.size(), GetParam().recordsSent);
    EXPECT_NE(output.Take().find("ERROR: ProgramFlash: SREC Decode Line Failed          \n"), std::string::npos);
}

const std::string kRecordA = S3Line(0x01010000, {0xAA});
const std::string kRecordB = S3Line(0x01010001, {0xBB});

// A line with no line end, or with CR alone, is not decoded, and neither is an empty line or an
// over-long one. Only the records before the failing line are counted as sent.
INSTANTIATE_TEST_SUITE_P(
    Images, BadImage,
    ::testing::Values(BadImageCase{"EmptyLastLine", kRecordA + "\r\n" + kRecordB + "\r\n\r\n", 2},
                      // LF alone: the next line loses its leading S
                      BadImageCase{"LineFeedOnly", kRecordA + "\n" + kRecordB + "\n", 1},
                      BadImageCase{"LastLineWithoutEnding", kRecordA + "\r\n" + kRecordB, 1},
                      BadImageCase{"LastLineWithCarriageReturnOnly", kRecordA + "\r\n" + kRecordB + "\r", 1},
                      BadImageCase{"OverLongLine", kRecordA + "\r\nS0" + std::string(600, '0') + "\r\n", 1},
                      BadImageCase{"BlankAfterChecksum", kRecordA + " \r\n", 0},
                      // Its checksum holds by the instrument's digit rule.
                      BadImageCase{"LowerCaseDigits",
                                   kRecordA + "\r\nS31701004010a5aca3aaa1a8afa6ada4aba2a9a0a7aea5acce\r\n", 1}),
    [](const ::testing::TestParamInfo<BadImageCase>& info) { return std::string(info.param.name); });

// Ee is set beforehand, yet the report shows every counter at 0, because ProgramFlash clears the
// counters. An empty image sends nothing and still succeeds.
TEST_F(FlashWire, EmptyImageSendsNothingAndReportsZeroCounters) {
    session.Ee = 4;
    opswire::CapturedOutput output;
    EXPECT_EQ(Program("", "Img"), 1);
    EXPECT_TRUE(requests.empty());
    EXPECT_NE(output.Take().find("Img Done Ec:0 Ee:0 Ei:0 Es:0 Eu:0          \n"), std::string::npos);
}

TEST_F(FlashWire, ProgressEveryFiftyLinesShowsWhatIsLeft) {
    const std::string line = "S70500000000FA\r\n";  // 16 characters, nothing sent
    std::string image;
    for (int i = 0; i < 120; ++i) {
        image += line;
    }
    opswire::CapturedOutput output;
    EXPECT_EQ(Program(image, "Img"), 1);
    std::string text = output.Take();
    EXPECT_NE(text.find("Img 0001120 Errors:0\r"), std::string::npos) << text;  // after line 50
    EXPECT_NE(text.find("Img 0000320 Errors:0\r"), std::string::npos);          // after line 100
    EXPECT_EQ(text.find("Img 0000000 Errors"), std::string::npos);
}

// The first record is refused and sent three times in all; the second is never sent.
TEST_F(FlashWire, RefusedRecordEndsProgramming) {
    const std::string image = kRecordA + "\r\n" + kRecordB + "\r\n";
    opswire::CapturedOutput output;
    auto requests = Exchange(true, RefuseAddress(0x01010000u), [&] {
        EXPECT_EQ(ProgramFlash(session, reinterpret_cast<const uint8_t*>(image.data()),
                               static_cast<uint32_t>(image.size()), "Img"),
                  0);
    });
    EXPECT_EQ(requests.size(), 3u);
    EXPECT_NE(output.Take().find("ERROR: ProgramFlash: FLASH_RECORD: Transmit:Command Error          \n"),
              std::string::npos);
}

}  // namespace
