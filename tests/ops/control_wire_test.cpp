// The control requests as they go over the wire, in both byte orders.
#include <gtest/gtest.h>

#include "link/packet.h"
#include "ops/control.h"
#include "ops/files.h"
#include "platform/clock.h"
#include "tests/ops/wire_fixture.h"

namespace {

using opswire::Bytes;
using opswire::WirePacket;

// Each test runs once for each byte order: the parameter is true for a big-endian instrument and
// false for a little-endian one, as the suite name generator below spells out.
class ControlWire : public opswire::WireTest, public ::testing::WithParamInterface<bool> {
protected:
    bool big() const { return GetParam(); }
    // Runs one operation against an instrument that acknowledges everything
    // and returns its single request.
    WirePacket Single(const std::function<void()>& operation, Bytes replyPayload = {}) {
        OpenLink(big());
        // The reply handler captures the byte order and the payload by value, so it does not refer
        // back to the fixture.
        bool bigEndian = big();
        auto requests = Exchange(
            bigEndian,
            [bigEndian, replyPayload](const WirePacket& r) { return opswire::Reply(r, bigEndian, 0, replyPayload); },
            operation);
        EXPECT_EQ(requests.size(), 1u);
        // An empty capture gives a default packet instead of indexing an empty vector; the size
        // check above has already failed in that case.
        return requests.empty() ? WirePacket{} : requests[0];
    }
    // Picks the expected payload for the current parameter, for fields that the instrument's byte
    // order swaps.
    Bytes Ordered(Bytes bigEndianBytes, Bytes littleEndianBytes) const {
        return big() ? bigEndianBytes : littleEndianBytes;
    }
};

// 115200 baud is 0x0001C200, so it goes as 00 01 C2 00 big-endian and as 00 C2 01 00
// little-endian. A link that is not a network link must send it, and the call returns 1.
TEST_P(ControlWire, SetBaudCarriesTheSpeedAsANumber) {
    int result = 0;
    WirePacket r = Single([&] { result = ChangeBaudRate(session); });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(r.command(), CMD_SET_BAUD);
    EXPECT_EQ(r.payload, Ordered({0x00, 0x01, 0xC2, 0x00}, {0x00, 0xC2, 0x01, 0x00}));
}

// Both orders expect the same bytes 0,0,0,value, so the state is laid out as raw bytes and never
// swapped as a number.
TEST_P(ControlWire, UpdateStateIsRawBytesInEitherOrder) {
    for (int value : {0, 1}) {
        WirePacket r = Single([&] { EXPECT_EQ(SetUpdateState(session, value), 1); });
        EXPECT_EQ(r.command(), CMD_UPDATE_STATE);
        EXPECT_EQ(r.payload, (Bytes{0, 0, 0, static_cast<uint8_t>(value)}));
    }
}

// The request carries two words, a start of 0 and a count of 4, and only the count shows the
// order: 00000004 or 04000000. The four reply bytes are copied as they came, in either order.
TEST_P(ControlWire, ReadOptMemSendsStartAndCountAndReturnsTheBytesUnswapped) {
    uint8_t stored[4] = {};
    WirePacket r = Single([&] { EXPECT_EQ(ReadOptMem(session, stored), 1); }, Bytes{0x10, 0x02, 0x0A, 0x02});
    EXPECT_EQ(r.command(), CMD_READ_OPT_MEM);
    EXPECT_EQ(r.payload, Ordered({0, 0, 0, 0, 0, 0, 0, 4}, {0, 0, 0, 0, 4, 0, 0, 0}));
    EXPECT_EQ(Bytes(stored, stored + 4), (Bytes{0x10, 0x02, 0x0A, 0x02}));
}

// The start word is 0, which reads the same in both orders, and the data follows unswapped, so the
// payload is identical for both parameters.
TEST_P(ControlWire, WriteOptMemSendsTheBytesUnswapped) {
    const uint8_t bytes[4] = {0x10, 0x02, 0x0A, 0x02};
    WirePacket r = Single([&] { EXPECT_EQ(WriteOptMem(session, bytes), 1); });
    EXPECT_EQ(r.command(), CMD_WRITE_OPT_MEM);
    EXPECT_EQ(r.payload, (Bytes{0, 0, 0, 0, 0x10, 0x02, 0x0A, 0x02}));
}

// The clock value is taken before and after the exchange, because the second can change while it
// runs; the value sent must lie between the two.
TEST_P(ControlWire, SetDateTimeSendsTheClockValueAsANumber) {
    platform::LocalDateTime before = platform::LocalNow();
    long long low = ClockValueSince1998(before.year, before.month, before.day, before.hour, before.minute,
                                        before.second);
    opswire::CapturedOutput output;
    WirePacket r = Single([&] { EXPECT_EQ(SetDateTime(session), 1); });
    std::string text = output.Take();
    platform::LocalDateTime after = platform::LocalNow();
    long long high = ClockValueSince1998(after.year, after.month, after.day, after.hour, after.minute,
                                         after.second);
    EXPECT_EQ(r.command(), CMD_SET_DATE_TIME);
    uint32_t sent = opswire::PayloadWord(r, 0, big());
    EXPECT_GE(static_cast<long long>(sent), low);
    EXPECT_LE(static_cast<long long>(sent), high);
    // An rfind from position 0 only matches at the start, so this checks that the output begins
    // with the prefix.
    EXPECT_EQ(text.rfind("Time Set to ", 0), 0u) << text;
}

// The size word is written in the instrument's order. The request payload is exactly the 12
// characters of the name, with no trailing NUL.
TEST_P(ControlWire, FileSizeSendsTheNameWithoutNulAndReadsTheWord) {
    Bytes size(4);
    rawpeer::PutWord(size.data(), 600, big());
    int32_t result = 0;
    WirePacket r = Single([&] { result = QueryFileSize(session, "b:index.html"); }, size);
    EXPECT_EQ(result, 600);
    EXPECT_EQ(r.command(), CMD_FILE_SIZE);
    EXPECT_EQ(std::string(r.payload.begin(), r.payload.end()), "b:index.html");
}

// The header read is a file read from start 0 with a count of 4, laid out like the option-memory
// read.
TEST_P(ControlWire, FileHeaderIsOneReadOfFourBytesFromTheStart) {
    uint8_t header[4] = {};
    WirePacket r = Single([&] { EXPECT_EQ(ReadFileHeader(session, header), 1); }, Bytes{1, 2, 3, 4});
    EXPECT_EQ(r.command(), CMD_FILE_READ);
    EXPECT_EQ(r.payload, Ordered({0, 0, 0, 0, 0, 0, 0, 4}, {0, 0, 0, 0, 4, 0, 0, 0}));
    EXPECT_EQ(Bytes(header, header + 4), (Bytes{1, 2, 3, 4}));
}

// The drive goes as its single letter; for kDriveB that is 'B'.
TEST_P(ControlWire, FormatSendsTheDriveLetter) {
    opswire::CapturedOutput output;
    WirePacket r = Single([&] { EXPECT_EQ(Format(session, kDriveB), 1); });
    EXPECT_EQ(r.command(), CMD_FORMAT);
    EXPECT_EQ(r.payload, (Bytes{'B'}));
    EXPECT_NE(output.Take().find("Drive B Formatted\n"), std::string::npos);
}

// The generator turns the bool into readable test names.
INSTANTIATE_TEST_SUITE_P(ByteOrders, ControlWire, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "BigEndian" : "LittleEndian");
                         });

// Failures and short replies, on a big-endian instrument.
class ControlFailures : public opswire::WireTest {
protected:
    // Every failure test talks to a big-endian instrument.
    void SetUp() override { OpenLink(true); }
    // Refuse answers with the command-error status, which the log shows as "Transmit:Command
    // Error".
    static rawpeer::PeerResponder::Handler Refuse() {
        return [](const WirePacket& r) { return opswire::Reply(r, true, opswire::kStatusCommandError); };
    }
    static rawpeer::PeerResponder::Handler ShortReply(Bytes payload) {
        return [payload](const WirePacket& r) { return opswire::Reply(r, true, 0, payload); };
    }
    // Status sends any status code with an empty payload; status 1 is used below as the checksum
    // status.
    static rawpeer::PeerResponder::Handler Status(uint32_t status) {
        return [status](const WirePacket& r) { return opswire::Reply(r, true, status); };
    }
    // The reply whole, its last payload byte changed on the way.
    static rawpeer::PeerResponder::Handler Damaged(Bytes payload) {
        // Flipping the low bit of the last byte damages the reply after it is built. The tests
        // below expect such a reply to count as unanswered.
        return [payload](const WirePacket& r) {
            Bytes reply = opswire::Reply(r, true, 0, payload);
            reply.back() ^= 0x01;
            return reply;
        };
    }
};

// A refused option-memory read is sent three times in all. It returns 0 and leaves the caller's
// bytes untouched.
TEST_F(ControlFailures, RefusedOptionMemoryReadLogsAndLeavesTheDestination) {
    uint8_t stored[4] = {9, 9, 9, 9};
    opswire::CapturedOutput output;
    auto requests = Exchange(true, Refuse(), [&] { EXPECT_EQ(ReadOptMem(session, stored), 0); });
    EXPECT_EQ(requests.size(), 3u);
    EXPECT_NE(output.Take().find("ERROR: ReadOptMem: Transmit:Command Error\n"), std::string::npos);
    EXPECT_EQ(Bytes(stored, stored + 4), (Bytes{9, 9, 9, 9}));
}

// A successful status with only two payload bytes still fails the read, and the destination keeps
// its old contents.
TEST_F(ControlFailures, OptionMemoryReplyWithoutFourBytesIsAFailure) {
    uint8_t stored[4] = {9, 9, 9, 9};
    opswire::CapturedOutput output;
    Exchange(true, ShortReply({1, 2}), [&] { EXPECT_EQ(ReadOptMem(session, stored), 0); });
    EXPECT_NE(output.Take().find("ERROR: ReadOptMem: "), std::string::npos);
    EXPECT_EQ(Bytes(stored, stored + 4), (Bytes{9, 9, 9, 9}));
}

TEST_F(ControlFailures, RefusedOptionMemoryWriteLogs) {
    const uint8_t bytes[4] = {1, 2, 3, 4};
    opswire::CapturedOutput output;
    Exchange(true, Refuse(), [&] { EXPECT_EQ(WriteOptMem(session, bytes), 0); });
    EXPECT_NE(output.Take().find("ERROR: WriteOptMem: Transmit:Command Error\n"), std::string::npos);
}

// QueryFileSize returns 0 both for a refusal and for a reply without a full size word, so its
// result cannot tell them apart; ReadFileSize below can.
TEST_F(ControlFailures, RefusedFileSizeReadsAsAbsentLikeAShortReply) {
    Exchange(true, Refuse(), [&] { EXPECT_EQ(QueryFileSize(session, "a:x.bin"), 0); });
    Exchange(true, ShortReply({0, 0, 7}), [&] { EXPECT_EQ(QueryFileSize(session, "a:x.bin"), 0); });
}

// The planner must tell "absent" from "not answered". A reply with an error
// status is the instrument's answer (it cannot give that file); only an
// exchange without a valid reply, or a reply without its size word, leaves
// the file in doubt. A checksum status says the request arrived damaged, so
// the instrument never read the name: that is no answer either.
struct FileAnswerCase {
    const char* name;
    rawpeer::PeerResponder::Handler handler;
    // The answer and size that ReadFileSize should give back for this case.
    int answer;
    int32_t size;
};

// Size starts at -5 and answer at -1, so each case shows what ReadFileSize writes. 00 00 01 02
// reads as 258 and FF FF FF FF as -1. In every case that is not answered, the size is set to 0
// rather than left alone.
TEST_F(ControlFailures, FileSizeTellsAnAbsentFileARefusalAndAFailedQueryApart) {
    const FileAnswerCase answers[] = {
        {"absent", ShortReply({0, 0, 0, 0}), FILE_ANSWERED, 0},
        {"minus one", ShortReply({0xFF, 0xFF, 0xFF, 0xFF}), FILE_ANSWERED, -1},
        {"present", ShortReply({0, 0, 1, 2}), FILE_ANSWERED, 258},
        {"refused", Refuse(), FILE_REFUSED, 0},
        {"request damaged", Status(1), FILE_UNANSWERED, 0},
        {"reply damaged", Damaged({0, 0, 1, 2}), FILE_UNANSWERED, 0},
        {"short", ShortReply({0, 0, 7}), FILE_UNANSWERED, 0},
    };
    for (const FileAnswerCase& a : answers) {
        int32_t size = -5;
        int answer = -1;
        Exchange(true, a.handler, [&] { answer = ReadFileSize(session, "a:x.bin", size); });
        EXPECT_EQ(answer, a.answer) << a.name;
        EXPECT_EQ(size, a.size) << a.name;
    }
}

TEST_F(ControlFailures, HeaderReadTellsARefusalFromAFailedRead) {
    const FileAnswerCase answers[] = {
        {"read", ShortReply({1, 2, 3, 4}), FILE_ANSWERED, 0x01020304},
        {"refused", Refuse(), FILE_REFUSED, 0x09090909},
        {"request damaged", Status(1), FILE_UNANSWERED, 0x09090909},
        {"reply damaged", Damaged({1, 2, 3, 4}), FILE_UNANSWERED, 0x09090909},
    };
    // Unlike the size, the header is left at 0x09090909 whenever the read is refused or
    // unanswered. Only a real reply replaces it, here with 0x01020304 read big-endian.
    for (const FileAnswerCase& a : answers) {
        uint8_t header[4] = {9, 9, 9, 9};
        int answer = -1;
        Exchange(true, a.handler, [&] { answer = ReadFileHeaderAnswer(session, header); });
        EXPECT_EQ(answer, a.answer) << a.name;
        EXPECT_EQ(rawpeer::GetWord(header, true), static_cast<uint32_t>(a.size)) << a.name;
    }
}

// The instrument's clock counts from 1998: a PC clock before then has no value
// to send, and the log says why the clock was not set.
TEST_F(ControlFailures, ClockBefore1998IsNotSentAndSaysSo) {
    // One PC clock reading, with the result, number of requests and log text expected for it.
    struct Moment {
        platform::LocalDateTime at;
        int result;
        size_t requests;
        const char* logged;
    };
    // One second before 1998 sends nothing and returns 0, and 1980 does the same. Exactly
    // 1998-01-01 00:00:00 has clock value 0, yet it is sent and returns 1.
    const Moment moments[] = {
        {{1997, 12, 31, 23, 59, 59, 0}, 0, 0,
         "Instrument Clock Not Set: PC Clock 12/31/1997 23:59:59 is before 01/01/1998\n"},
        {{1980, 1, 5, 8, 0, 0, 0}, 0, 0, "Instrument Clock Not Set: PC Clock 01/05/1980 08:00:00 is before 01/01/1998\n"},
        {{1998, 1, 1, 0, 0, 0, 0}, 1, 1, "Time Set to 01/01/1998 00:00:00.0\n"},
    };
    for (const Moment& m : moments) {
        opswire::CapturedOutput output;
        int result = -1;
        auto requests = Exchange(true, AckAll(true), [&] { result = SetDateTimeTo(session, m.at); });
        EXPECT_EQ(result, m.result) << m.logged;
        EXPECT_EQ(requests.size(), m.requests) << m.logged;
        EXPECT_EQ(output.Take(), m.logged);
    }
}

// A reply with two bytes where four were asked still counts as a successful header read, and the
// missing bytes become zero.
TEST_F(ControlFailures, ShortFileReadFillsTheMissingBytesWithZeros) {
    uint8_t header[4] = {9, 9, 9, 9};
    Exchange(true, ShortReply({0xAB, 0xCD}), [&] { EXPECT_EQ(ReadFileHeader(session, header), 1); });
    EXPECT_EQ(Bytes(header, header + 4), (Bytes{0xAB, 0xCD, 0, 0}));
}

// A refused header read returns 0 and leaves all four bytes as they were.
TEST_F(ControlFailures, RefusedFileReadLeavesTheDestination) {
    uint8_t header[4] = {9, 9, 9, 9};
    Exchange(true, Refuse(), [&] { EXPECT_EQ(ReadFileHeader(session, header), 0); });
    EXPECT_EQ(Bytes(header, header + 4), (Bytes{9, 9, 9, 9}));
}

// Drive number 2 is rejected before anything is sent, and the error line names the number.
TEST_F(ControlFailures, FormatOfAnUnknownDriveSendsNothing) {
    opswire::CapturedOutput output;
    auto requests = Exchange(true, AckAll(true), [&] { EXPECT_EQ(Format(session, 2), 0); });
    EXPECT_TRUE(requests.empty());
    EXPECT_NE(output.Take().find("ERROR: Format: Invalid Drive to Format: 2\n"), std::string::npos);
}

// Unlike the option-memory read, a refused format is not retried: one request, then the error line
// naming the drive.
TEST_F(ControlFailures, RefusedFormatIsSentOnce) {
    opswire::CapturedOutput output;
    auto requests = Exchange(true, Refuse(), [&] { EXPECT_EQ(Format(session, kDriveA), 0); });
    EXPECT_EQ(requests.size(), 1u);
    EXPECT_NE(output.Take().find("ERROR: Format: Drive A: Transmit:Command Error\n"), std::string::npos);
}

TEST_F(ControlFailures, BaudChangeOnANetworkLinkSendsNothing) {
    // The network flag is set only around the call, then put back, so later code sees the serial
    // link again.
    session.linkIsTcp = 1;
    auto requests = Exchange(true, AckAll(true), [&] { EXPECT_EQ(ChangeBaudRate(session), 1); });
    session.linkIsTcp = 0;
    EXPECT_TRUE(requests.empty());
}

// Waits the full restart pause; the one slow test of this file.
TEST_F(ControlFailures, ResetIsTriedOnceWaitsAndClosesTheLink) {
    // The instrument never answers. The reset is still sent only once, the call waits at least
    // kResetPauseMs, and then the port is closed and the session is marked disconnected. The
    // unsigned tick difference stays correct across a wrap.
    auto silent = [](const WirePacket&) { return Bytes{}; };
    uint32_t start = platform::TickCount();
    auto requests = Exchange(true, silent, [&] { ResetDevice(session); });
    uint32_t elapsed = platform::TickCount() - start;
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].command(), CMD_RESET);
    EXPECT_EQ(requests[0].length, 0);
    EXPECT_GE(elapsed, kResetPauseMs);
    EXPECT_EQ(session.serialHandle, platform::kInvalidSerial);
    EXPECT_EQ(session.connected, 0);
}

}  // namespace
