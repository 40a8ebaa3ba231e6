// The exchange against a raw peer, over the serial port and over TCP alike.
#include <cstring>
#include <optional>

#include "tests/link/link_fixture.h"

namespace {

// Used where a reply is already queued or none is expected; with a silent peer, each try costs
// this much on the serial link.
constexpr uint32_t kShortTimeoutMs = 300;
// Used where a reply must arrive in full, such as a whole payload area or the third reply of the
// retry test.
constexpr uint32_t kReplyTimeoutMs = 2000;

}  // namespace

// swapBytes 1 must produce the first table and 0 the second, compared byte for byte with what the
// raw peer reads.
TEST_P(BothLinks, PingRequestIsByteExactInEitherOrder) {
    struct Case {
        int swapBytes;
        Bytes wire;
    };
    const Case cases[] = {
        {1, {0x7E, 0x7E, 0x5F, 0x3D, 0x04, 0x03, 0x02, 0x01, 0xFF, 0xFF, 0xFD, 0xDD, 0, 0, 0, 0,
             0,    0,    0,    0,    0x80, 0x01, 0x00, 0x00, 0,    0,    0,    0,    0, 0, 0, 0}},
        {0, {0x7E, 0x7E, 0x5F, 0x3D, 0x01, 0x02, 0x03, 0x04, 0xDD, 0xFD, 0xFF, 0xFF, 0, 0, 0, 0,
             0,    0,    0,    0,    0x00, 0x00, 0x01, 0x80, 0,    0,    0,    0,    0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.swapBytes);
        s().swapBytes = c.swapBytes;
        // swapBytes is set before the request is begun and sent, so each case's send uses that
        // case's order.
        BeginRequest(s(), CMD_PING, 0);
        ASSERT_EQ(1, SendPacket(s()));
        EXPECT_EQ(c.wire, rawpeer::ReadExact(peerFd(), 33, 100));  // 32, and not one byte more
    }
}

// The third case is a little-endian reply whose marker is neither known value: it is still
// accepted, and swapBytes becomes 0.
TEST_P(BothLinks, PingReplySetsByteOrderAndState) {
    struct Case {
        bool bigEndian;
        uint32_t marker;
        int swapBytes;
    };
    // (A marker that contradicts the real order: see the broken-header test.)
    const Case cases[] = {{true, 0x04030201, 1}, {false, 0x04030201, 0}, {false, 0x11223344, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.marker);
        // The reply of the opposite order deliberately: detection must not
        // depend on the order in force.
        s().swapBytes = c.bigEndian ? 0 : 1;
        // The status word is only carried through; the assertions below pin what the session reads
        // from it.
        ReplySpec reply = DoneReply(CMD_PING, 0x0001000C);
        reply.bigEndian = c.bigEndian;
        reply.marker = c.marker;
        BeginRequest(s(), CMD_PING, 0);
        int result = TransmitAgainst({rawpeer::BuildReply(reply)}, kShortTimeoutMs, 1);
        // This is checked before the result so that a failed exchange still shows which order was
        // detected.
        EXPECT_EQ(c.swapBytes, s().swapBytes);
        ASSERT_EQ(1, result);
        EXPECT_STREQ("Transmit:None", s().lastError);
        // A single request means the reply was taken on the first try.
        EXPECT_EQ(1u, requests_.size());
        EXPECT_EQ(0x10000u, s().deviceCode);
        EXPECT_EQ(1, s().inApplication);
        EXPECT_EQ(1, s().powerFlagA);
        EXPECT_EQ(0, s().powerFlagB);
        EXPECT_EQ(0, s().formatNeededA);
        EXPECT_EQ(0, s().formatNeededB);
    }
}

// A ping reply whose header fails its check proves nothing about the
// instrument's byte order: the order in force before it stays, so the
// retry goes out as the instrument last understood it.
TEST_P(BothLinks, PingReplyWithABrokenHeaderKeepsTheByteOrder) {
    // Each case fails the header check in its own way: a marker claiming little-endian inside a
    // big-endian header, or a broken checksum in either order. All of them end in the header error
    // with swapBytes unchanged.
    struct Case {
        const char* name;
        int swapBytes;
        bool bigEndian;
        std::optional<uint32_t> marker;
        bool breakHeaderChecksum;
    };
    const Case cases[] = {
        {"little-endian marker, big-endian header", 1, true, 0x01020304, false},
        {"little-endian reply, header checksum broken", 1, false, std::nullopt, true},
        {"big-endian reply, header checksum broken", 0, true, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s().swapBytes = c.swapBytes;
        ReplySpec reply = DoneReply(CMD_PING);
        reply.bigEndian = c.bigEndian;
        reply.marker = c.marker;
        reply.breakHeaderChecksum = c.breakHeaderChecksum;
        BeginRequest(s(), CMD_PING, 0);
        EXPECT_EQ(0, TransmitAgainst({rawpeer::BuildReply(reply)}, kShortTimeoutMs, 1));
        EXPECT_STREQ("GetPacket: Header CS Error", s().lastError);
        EXPECT_EQ(c.swapBytes, s().swapBytes);
    }
}

// Only a ping detects the order again. A little-endian reply to WHO_ARE_YOU fails the header
// check, and swapBytes stays 1.
TEST_P(BothLinks, OtherRepliesAreReadInTheOrderInForce) {
    ReplySpec reply = DoneReply(CMD_WHO_ARE_YOU);
    reply.bigEndian = false;
    BeginRequest(s(), CMD_WHO_ARE_YOU, 0);
    EXPECT_EQ(0, TransmitAgainst({rawpeer::BuildReply(reply)}, kShortTimeoutMs, 1));
    EXPECT_STREQ("GetPacket: Header CS Error", s().lastError);
    EXPECT_EQ(1, s().swapBytes);
}

// Statuses 1, 2, 3 and 5 each have their own counter and text. Every other status goes to Eu, and
// the text names its low four bits: 0x14 gives 4 and 0xFF gives 15.
TEST_P(BothLinks, ErrorStatusesAreCountedAndNamed) {
    struct Case {
        uint32_t status;
        int DeviceSession::*counter;
        const char* text;
    };
    const Case cases[] = {
        {1, &DeviceSession::Ec, "Transmit:Checksum Error"},  {2, &DeviceSession::Ei, "Transmit:Invalid Error"},
        {3, &DeviceSession::Es, "Unsupported Error"},        {5, &DeviceSession::Ee, "Transmit:Command Error"},
        {4, &DeviceSession::Eu, "Transmit:Unknown Error 4"}, {0x14, &DeviceSession::Eu, "Transmit:Unknown Error 4"},
        {0xFF, &DeviceSession::Eu, "Transmit:Unknown Error 15"},
    };
    int DeviceSession::*all[] = {&DeviceSession::Ec, &DeviceSession::Ei, &DeviceSession::Es, &DeviceSession::Ee,
                                 &DeviceSession::Eu};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // The counters are zeroed for each case so that the check below proves exactly one counter
        // moved by one.
        for (auto counter : all) s().*counter = 0;
        ReplySpec reply = DoneReply(CMD_FILE_WRITE, 0x000D0000);
        // The status goes into the low bits of the command word, next to the reply flag that
        // DoneReply set.
        reply.commandWord |= c.status;
        BeginRequest(s(), CMD_FILE_WRITE, 0);
        EXPECT_EQ(0, TransmitAgainst({Reply(reply)}, kShortTimeoutMs, 1));
        EXPECT_STREQ(c.text, s().lastError);
        for (auto counter : all) EXPECT_EQ(counter == c.counter ? 1 : 0, s().*counter);
        EXPECT_EQ(0xD0000u, s().deviceCode);  // an error reply still refreshes the state
    }
}

TEST_P(BothLinks, ReplyFlagDecidesAcceptanceOfTheRequestsOwnReply) {
    // The low half of the command word of a reply that names the request:
    // only exactly 0x01 in bits 15..8 is a reply, whatever the status says.
    struct Case {
        uint32_t flagAndStatus;
        int result;
    };
    // 0x0100 is accepted. 0x0000 (no flag), 0x0300 (extra flag bit), 0x0201 and 0x0005 (status
    // without the flag) are refused as having no reply bit, not as status errors.
    const Case cases[] = {{0x0100, 1}, {0x0000, 0}, {0x0300, 0}, {0x0201, 0}, {0x0005, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flagAndStatus);
        // The state is preset so the assertions prove that the reply's status word is applied even
        // when the reply itself is refused: the format flags go from 0 to 1 and deviceCode from
        // 0x10000 to 0x60000.
        s().Ec = s().Ei = s().Es = s().Ee = s().Eu = 0;
        s().formatNeededA = s().formatNeededB = 0;
        s().deviceCode = 0x10000;
        ReplySpec reply = DoneReply(CMD_SET_BAUD, 0x000600C0);
        reply.commandWord = CommandWord(CMD_SET_BAUD) | c.flagAndStatus;
        BeginRequest(s(), CMD_SET_BAUD, 0);
        EXPECT_EQ(c.result, TransmitAgainst({Reply(reply)}, kShortTimeoutMs, 1));
        EXPECT_STREQ(c.result ? "Transmit:None" : "Transmit:Reply Bit Not Set", s().lastError);
        EXPECT_EQ(0, s().Ec + s().Ei + s().Es + s().Ee + s().Eu);
        EXPECT_EQ(1, s().formatNeededA);
        EXPECT_EQ(1, s().formatNeededB);
        EXPECT_EQ(0x60000u, s().deviceCode);
    }
}

TEST_P(BothLinks, BrokenChecksumsFailTheTryAndKeepTheState) {
    struct Case {
        bool header;
        const char* text;
    };
    for (const Case& c : {Case{true, "GetPacket: Header CS Error"}, Case{false, "GetPacket: Payload CS Error"}}) {
        SCOPED_TRACE(c.text);
        // Unlike a refused flag, a checksum failure leaves deviceCode at its preset 0x10000, so
        // the status of a damaged reply is never applied.
        s().deviceCode = 0x10000;
        // Over TCP the payload of a refused header would stay in the socket
        // and become the next reply, so only the payload case has one.
        ReplySpec reply = DoneReply(CMD_FILE_SIZE, 0x000D0004, c.header ? Bytes{} : Text("abc"));
        reply.breakHeaderChecksum = c.header;
        reply.breakPayloadChecksum = !c.header;
        BeginRequest(s(), CMD_FILE_SIZE, 0);
        EXPECT_EQ(0, TransmitAgainst({Reply(reply)}, kShortTimeoutMs, 1));
        EXPECT_STREQ(c.text, s().lastError);
        EXPECT_EQ(0x10000u, s().deviceCode);
    }
}

// Every caller decides from one outcome, and it is the last try's: a
// refusal followed by tries that brought nothing leaves the request in
// doubt, and a checksum status (the request arrived damaged) is no refusal.
TEST_P(BothLinks, OutcomeIsJudgedOnTheLastTry) {
    enum Kind { Done, Refusal, ChecksumStatus, Damaged, NoReplyFlag };
    // Refusal adds STATUS_COMMAND and ChecksumStatus adds STATUS_CHECKSUM. Damaged breaks the
    // payload checksum, and NoReplyFlag replaces the command word with one that lacks the flag.
    auto reply = [this](Kind kind) {
        ReplySpec r = DoneReply(CMD_FILE_SIZE, 0x00010004, Text("abcd"));
        if (kind == Refusal) r.commandWord |= STATUS_COMMAND;
        if (kind == ChecksumStatus) r.commandWord |= STATUS_CHECKSUM;
        if (kind == Damaged) r.breakPayloadChecksum = true;
        if (kind == NoReplyFlag) r.commandWord = CommandWord(CMD_FILE_SIZE);
        return Reply(r);
    };
    struct Case {
        const char* name;
        std::vector<Kind> tries;
        ExchangeOutcome outcome;
    };
    // Only the last reply decides. Refusal, Damaged, Damaged ends Lost because the final try was
    // damaged, while Damaged, NoReplyFlag, Refusal ends Refused.
    const Case cases[] = {
        {"answered after a refusal", {Refusal, Done}, ExchangeOutcome::Answered},
        {"refused on every try", {Refusal, Refusal, Refusal}, ExchangeOutcome::Refused},
        {"refused, then lost twice", {Refusal, Damaged, Damaged}, ExchangeOutcome::Lost},
        {"lost twice, then refused", {Damaged, NoReplyFlag, Refusal}, ExchangeOutcome::Refused},
        {"refused, then a damaged request", {Refusal, Refusal, ChecksumStatus}, ExchangeOutcome::Lost},
        {"reply without its flag", {Refusal, Refusal, NoReplyFlag}, ExchangeOutcome::Lost},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Bytes> replies;
        for (Kind kind : c.tries) replies.push_back(reply(kind));
        BeginRequest(s(), CMD_FILE_SIZE, 0);
        const int result = TransmitAgainst(replies, kShortTimeoutMs, 3);
        EXPECT_EQ(result, c.outcome == ExchangeOutcome::Answered ? 1 : 0);
        EXPECT_EQ(s().lastOutcome, c.outcome);
        // Requests match the listed replies, so an answer stops the retries: "answered after a
        // refusal" uses 2 of the 3 allowed tries.
        EXPECT_EQ(requests_.size(), c.tries.size());
    }
}

TEST_P(BothLinks, RetryResendsTheSameRequestAfterAPause) {
    BeginRequest(s(), CMD_FILE_WRITE, 4);
    // With swapBytes 1, this word reaches the wire as 0, 0, 1, 2, which the loop below expects in
    // every resend.
    PutLinkWord(s().txPacket.payload, 0x00000102, s().swapBytes);
    ReplySpec badHeader = DoneReply(CMD_FILE_WRITE);
    badHeader.breakHeaderChecksum = true;
    ReplySpec invalid = DoneReply(CMD_FILE_WRITE);
    invalid.commandWord |= STATUS_INVALID;
    ReplySpec ok = DoneReply(CMD_FILE_WRITE, 0x00010004, Text("ok"));
    int result = 0;
    long long ms = MsTaken(
        [&] { result = TransmitAgainst({Reply(badHeader), Reply(invalid), Reply(ok)}, kReplyTimeoutMs, 3); });
    ASSERT_EQ(1, result);
    // Three tries have two pauses between them, and 2 ms of slack is allowed on the measured time.
    EXPECT_GE(ms, 2 * static_cast<long long>(kRetryPauseMs) - 2);
    // Only the STATUS_INVALID reply counts an error; the reply with the broken header counts none.
    EXPECT_EQ(1, s().Ei);
    ASSERT_EQ(3u, requests_.size());
    // Every resend carries the first request's header unchanged, so a retry neither swaps the
    // header again nor alters it.
    for (const WirePacket& r : requests_) {
        EXPECT_EQ(requests_[0].header, r.header);
        EXPECT_EQ(0x01110000u, r.commandWord);
        EXPECT_EQ(4, r.length);
        EXPECT_TRUE(r.checksumsHold);
        EXPECT_EQ((Bytes{0, 0, 1, 2}), r.payload);
    }
    EXPECT_STREQ("ok", reinterpret_cast<const char*>(s().rxPacket.payload));
}

TEST_P(BothLinks, SilentPeerEndsInHeaderTimeoutAfterTheLastPause) {
    BeginRequest(s(), CMD_PING, 0);
    int result = 1;
    long long ms = MsTaken([&] { result = TransmitAgainst({}, kShortTimeoutMs, 2); });
    EXPECT_EQ(0, result);
    EXPECT_STREQ("GetPacket: Header Timeout", s().lastError);
    EXPECT_EQ(2u, requests_.size());
    // Over TCP each receive waits 1.5 s before the timeout is looked at.
    long long perTry = isTcp() ? 1500 : kShortTimeoutMs;
    // Each of the two tries waits for its receive and then pauses, including after the last try,
    // hence 2 × (perTry + pause).
    EXPECT_GE(ms, 2 * (perTry + kRetryPauseMs) - 2);
}

TEST_P(BothLinks, ZeroTriesSendNothing) {
    SetLastError(s(), "untouched");
    BeginRequest(s(), CMD_PING, 0);
    EXPECT_EQ(0, Transmit(s(), kShortTimeoutMs, 0));
    EXPECT_STREQ("untouched", s().lastError);
    // Zero tries put nothing on the wire: the peer sees no byte within 100 ms.
    EXPECT_TRUE(rawpeer::ReadAvailable(peerFd(), 100).empty());
}

TEST_P(BothLinks, PayloadLengthsAtAndBeyondTheArea) {
    Bytes full(kMaxPayload);
    // The i*7+1 pattern makes any shifted or truncated copy of the full payload differ.
    for (size_t i = 0; i < full.size(); ++i) full[i] = static_cast<uint8_t>(i * 7 + 1);
    struct Case {
        const char* name;
        Bytes payload;
        int32_t lengthField;
        int result;
        const char* text;
    };
    // A negative length is accepted like an empty payload. One byte over the area, or 0x7FFFFFFF,
    // is refused before any payload is read.
    const Case cases[] = {
        {"full", full, kMaxPayload, 1, "Transmit:None"},
        {"short", Text("abc"), 3, 1, "Transmit:None"},
        {"empty", {}, 0, 1, "Transmit:None"},
        {"negative", {}, -5, 1, "Transmit:None"},
        {"oversized", {}, kMaxPayload + 1, 0, "GetPacket: Payload Length Error"},
        {"huge", {}, 0x7FFFFFFF, 0, "GetPacket: Payload Length Error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Filling with 0xAA means the terminator check below can only pass on a 0 that the receive
        // wrote.
        std::memset(s().rxPacket.payload, 0xAA, kMaxPayload);
        ReplySpec reply = DoneReply(CMD_FILE_READ, 0x00010004, c.payload);
        reply.lengthField = c.lengthField;
        BeginRequest(s(), CMD_FILE_READ, 0);
        EXPECT_EQ(c.result, TransmitAgainst({Reply(reply)}, kReplyTimeoutMs, 1));
        EXPECT_STREQ(c.text, s().lastError);
        // The field right after the receive area must survive a full payload.
        EXPECT_EQ(1, s().swapBytes);
        if (c.result == 1 && c.lengthField > 0) {
            EXPECT_EQ(0, std::memcmp(c.payload.data(), s().rxPacket.payload, c.payload.size()));
        }
        // The terminator goes right after the payload: index 3 for "abc" and index 0 for an empty
        // or negative length. A full payload has no room for one and is skipped.
        if (c.result == 1 && c.lengthField < kMaxPayload) {
            EXPECT_EQ(0, s().rxPacket.payload[c.lengthField > 0 ? c.lengthField : 0]);
        }
    }
}

// Both replies arrive in one write. Each GetPacket must take exactly one, and deviceCode follows
// each reply's own status.
TEST_P(BothLinks, BackToBackRepliesAreTakenOneAtATime) {
    // Sent first: sending drops whatever already waits on the link.
    BeginRequest(s(), CMD_FILE_READ, 0);
    ASSERT_EQ(1, SendPacket(s()));
    WirePacket request;
    ASSERT_TRUE(rawpeer::ReadRequest(peerFd(), 1000, true, request));
    Bytes both = Reply(DoneReply(CMD_FILE_READ, 0x00010004, Text("first")));
    Bytes second = Reply(DoneReply(CMD_FILE_READ, 0x000D0004, Text("second!")));
    both.insert(both.end(), second.begin(), second.end());
    ASSERT_TRUE(rawpeer::WriteAll(peerFd(), both));
    ASSERT_EQ(1, GetPacket(s(), kReplyTimeoutMs));
    EXPECT_STREQ("first", reinterpret_cast<const char*>(s().rxPacket.payload));
    EXPECT_EQ(0x10000u, s().deviceCode);
    ASSERT_EQ(1, GetPacket(s(), kReplyTimeoutMs));
    EXPECT_STREQ("second!", reinterpret_cast<const char*>(s().rxPacket.payload));
    EXPECT_EQ(0xD0000u, s().deviceCode);
}

TEST_P(BothLinks, ShortPayloadEndsInPayloadTimeout) {
    Bytes reply = Reply(DoneReply(CMD_PING, 0x00010004, Text("0123456789")));
    // Cutting 6 bytes leaves the header complete but the payload short, so the failure is the
    // payload timeout, not the header timeout.
    reply.resize(reply.size() - 6);
    ASSERT_TRUE(rawpeer::WriteAll(peerFd(), reply));
    EXPECT_EQ(0, GetPacket(s(), kShortTimeoutMs));
    EXPECT_STREQ("GetPacket: Payload Timeout", s().lastError);
}

// Runs every BothLinks test once over the serial link and once over TCP.
INSTANTIATE_TEST_SUITE_P(Links, BothLinks, ::testing::Values(Transport::Serial, Transport::Tcp), TransportName);

TEST(ExchangeWithoutLink, NoTransportIsCommNotOpen) {
    // A fresh session has neither link attached, so the exchange fails before anything is sent.
    auto session = std::make_unique<DeviceSession>();
    BeginRequest(*session, CMD_PING, 0);
    EXPECT_EQ(0, Transmit(*session, kShortTimeoutMs, 1));
    EXPECT_STREQ("GetPacket: Comm Not Open", session->lastError);
}

TEST(ExchangeWithoutLink, RequestLongerThanThePayloadAreaIsRefused) {
    auto session = std::make_unique<DeviceSession>();
    // One byte over the payload area and a negative length are both refused at send time, and
    // payloadLength still reads as requested.
    for (int length : {kMaxPayload + 1, -1}) {
        BeginRequest(*session, CMD_FILE_WRITE, length);
        EXPECT_EQ(0, Transmit(*session, kShortTimeoutMs, 1));
        EXPECT_STREQ("Transmit:SendPacket Error", session->lastError);
        // The failed try turned the header back to host order.
        EXPECT_EQ(length, session->txPacket.header.payloadLength);
    }
}
