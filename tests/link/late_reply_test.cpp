// Replies that come too late: an instrument busy with a long command may
// answer after the host gave up waiting, while the retry or the next request
// is already out. Such a reply must never be taken for the answer to the
// request in flight, or every later reply is read one request behind.
#include <cstddef>
#include <thread>

#include "tests/link/link_fixture.h"

namespace {

constexpr uint32_t kShortTimeoutMs = 300;
constexpr uint32_t kReplyTimeoutMs = 2000;
// Long enough that written bytes wait on the link before the next send.
constexpr auto kSettle = std::chrono::milliseconds(100);

// A status word that would turn every state field these tests start from:
// device code 6, powers A and B, both format flags, no application running.
constexpr uint32_t kStaleStatusWord = 0x000600D8;

void ResetCountersAndState(DeviceSession& s) {
    s.Ec = s.Ei = s.Es = s.Ee = s.Eu = 0;
    s.deviceCode = 0x10000;
    s.inApplication = 1;
    s.powerFlagA = 0;
    s.powerFlagB = 0;
    s.formatNeededA = 0;
    s.formatNeededB = 0;
}

void ExpectCountersAndStateUntouched(const DeviceSession& s) {
    EXPECT_EQ(0, s.Ec + s.Ei + s.Es + s.Ee + s.Eu);
    EXPECT_EQ(0x10000u, s.deviceCode);
    EXPECT_EQ(1, s.inApplication);
    EXPECT_EQ(0, s.powerFlagA);
    EXPECT_EQ(0, s.powerFlagB);
    EXPECT_EQ(0, s.formatNeededA);
    EXPECT_EQ(0, s.formatNeededB);
}

// A reply to another command, with the flag and status bits given.
ReplySpec LateReply(uint32_t code, uint32_t flagAndStatus, Bytes payload = {}) {
    ReplySpec setup = DoneReply(code, kStaleStatusWord, std::move(payload));
    setup.commandWord = CommandWord(code) | flagAndStatus;
    return setup;
}

}  // namespace

TEST_P(BothLinks, LateReplyToAnEarlierRequestIsPassedOver) {
    struct Case {
        const char* name;
        uint32_t request;
        uint32_t lateCode;
        uint32_t lateFlagAndStatus;
    };
    const Case cases[] = {
        {"identification before a size query", CMD_FILE_SIZE, CMD_WHO_ARE_YOU, kReplyFlag},
        {"a command error is not counted", CMD_FILE_SIZE, CMD_FORMAT, kReplyFlag | STATUS_COMMAND},
        {"a ping answer is no size answer", CMD_FILE_SIZE, CMD_PING, kReplyFlag},
        {"a size answer is no ping answer", CMD_PING, CMD_FILE_SIZE, kReplyFlag},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetCountersAndState(s());
        // Both arrive after the request is out, the late one first, so
        // neither the purge nor the discard before sending can drop it.
        Bytes wire = Reply(LateReply(c.lateCode, c.lateFlagAndStatus, Text("late")));
        Bytes own = Reply(DoneReply(c.request, 0x00010004, Text("own")));
        wire.insert(wire.end(), own.begin(), own.end());
        BeginRequest(s(), c.request, 0);
        ASSERT_EQ(1, TransmitAgainst({wire}, kReplyTimeoutMs, 1));
        EXPECT_STREQ("Transmit:None", s().lastError);
        EXPECT_STREQ("own", reinterpret_cast<const char*>(s().rxPacket.payload));
        EXPECT_EQ(c.request, s().rxPacket.header.commandWord >> 16);
        EXPECT_EQ(1u, requests_.size());
        EXPECT_EQ(1, s().swapBytes);
        ExpectCountersAndStateUntouched(s());
    }
}

TEST_P(BothLinks, ReplyNamingAnotherCommandIsNoAnswer) {
    struct Case {
        const char* name;
        uint32_t code;
        uint32_t flagAndStatus;
    };
    const Case cases[] = {
        {"success for another command", CMD_WHO_ARE_YOU, kReplyFlag},
        {"error status for the neighbouring command", CMD_FILE_READ, kReplyFlag | STATUS_COMMAND},
        {"no reply flag, code 0", CMD_PING, STATUS_INVALID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetCountersAndState(s());
        BeginRequest(s(), CMD_FILE_SIZE, 0);
        int result = 1;
        long long ms = MsTaken([&] {
            result = TransmitAgainst({Reply(LateReply(c.code, c.flagAndStatus, Text("late")))}, kShortTimeoutMs, 1);
        });
        EXPECT_EQ(0, result);
        EXPECT_STREQ("GetPacket: Header Timeout", s().lastError);
        // Passing over a reply does not end the wait early.
        EXPECT_GE(ms, kShortTimeoutMs - 2);  // the test clock and the tick round apart
        EXPECT_EQ(1u, requests_.size());
        ExpectCountersAndStateUntouched(s());
    }
}

TEST_P(BothLinks, LeftoversOfALateReplyAreDroppedBeforeTheNextRequest) {
    // The late reply names the same command as the next request, so only
    // dropping what waits before sending keeps it from being taken; part of
    // it may already have been read by the exchange that gave up.
    struct Case {
        const char* name;
        size_t readBeforeTimeout;
    };
    const Case cases[] = {{"whole reply", 0}, {"rest of a reply", 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes late = Reply(DoneReply(CMD_FILE_SIZE, 0x00010004, Text("late")));
        Bytes head(late.begin(), late.begin() + static_cast<std::ptrdiff_t>(c.readBeforeTimeout));
        Bytes rest(late.begin() + static_cast<std::ptrdiff_t>(c.readBeforeTimeout), late.end());
        std::thread instrument([&] {
            WirePacket request;
            if (rawpeer::ReadRequest(peerFd(), 2000, true, request) && !head.empty()) {
                rawpeer::WriteAll(peerFd(), head);
            }
        });
        BeginRequest(s(), CMD_FILE_SIZE, 0);
        int first = Transmit(s(), 100, 1);
        instrument.join();
        ASSERT_EQ(0, first);
        ASSERT_TRUE(rawpeer::WriteAll(peerFd(), rest));
        std::this_thread::sleep_for(kSettle);

        BeginRequest(s(), CMD_FILE_SIZE, 0);
        ASSERT_EQ(1, TransmitAgainst({Reply(DoneReply(CMD_FILE_SIZE, 0x00010004, Text("own")))}, kReplyTimeoutMs, 1));
        EXPECT_STREQ("own", reinterpret_cast<const char*>(s().rxPacket.payload));
        EXPECT_EQ(1u, requests_.size());
    }
}
