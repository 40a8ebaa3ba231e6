// Replies that come too late: an instrument busy with a long command may
// answer after the host gave up waiting, while the retry or the next request
// is already out. Such a reply must never be taken for the answer to the
// request in flight, or every later reply is read one request behind. After
// an exchange in which a try went unanswered, the replies still owed are
// awaited and dropped before the next request. One that comes later still
// is passed over only when it is recognisably late: it names an earlier
// request of the same open link that went unanswered, and not the request
// in flight, and the request in flight has a try left. The instrument need
// not echo the command code (some answer with a fixed one), so every other
// reply is taken, whatever its code.
#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

#include "tests/link/link_fixture.h"

namespace {

constexpr uint32_t kUnansweredTimeoutMs = 100;
constexpr uint32_t kShortTimeoutMs = 300;
constexpr uint32_t kReplyTimeoutMs = 2000;
constexpr uint32_t kLinkBaud = 115200;
// A reply is passed over for its code only while the request has a try left.
constexpr unsigned kTwoTries = 2;
constexpr int kAcceptWaitMs = 2000;
// Long enough that written bytes wait on the link before the next send.
constexpr auto kSettle = std::chrono::milliseconds(100);

// A status word that would turn every state field these tests start from:
// device code 6, powers A and B, both format flags, no application running.
constexpr uint32_t kOtherStatusWord = 0x000600D8;

// The state fields a reply's status word sets.
struct StateFields {
    uint32_t deviceCode;
    int inApplication, powerFlagA, powerFlagB, formatNeededA, formatNeededB;
};
// What these tests start from, and what kOtherStatusWord makes of it.
constexpr StateFields kStartState{0x10000, 1, 0, 0, 0, 0};
constexpr StateFields kOtherState{0x60000, 0, 1, 1, 1, 1};

void ResetCountersAndState(DeviceSession& s) {
    s.Ec = s.Ei = s.Es = s.Ee = s.Eu = 0;
    s.deviceCode = kStartState.deviceCode;
    s.inApplication = kStartState.inApplication;
    s.powerFlagA = kStartState.powerFlagA;
    s.powerFlagB = kStartState.powerFlagB;
    s.formatNeededA = kStartState.formatNeededA;
    s.formatNeededB = kStartState.formatNeededB;
}

void ExpectState(const DeviceSession& s, const StateFields& f) {
    EXPECT_EQ(f.deviceCode, s.deviceCode);
    EXPECT_EQ(f.inApplication, s.inApplication);
    EXPECT_EQ(f.powerFlagA, s.powerFlagA);
    EXPECT_EQ(f.powerFlagB, s.powerFlagB);
    EXPECT_EQ(f.formatNeededA, s.formatNeededA);
    EXPECT_EQ(f.formatNeededB, s.formatNeededB);
}

void ExpectCountersAndStateUntouched(const DeviceSession& s) {
    EXPECT_EQ(0, s.Ec + s.Ei + s.Es + s.Ee + s.Eu);
    ExpectState(s, kStartState);
}

// A reply naming the given code, with the flag and status bits given.
ReplySpec ReplyNaming(uint32_t code, uint32_t flagAndStatus, Bytes payload = {}) {
    ReplySpec setup = DoneReply(code, kOtherStatusWord, std::move(payload));
    setup.commandWord = CommandWord(code) | flagAndStatus;
    return setup;
}

class LateReplies : public BothLinks {
protected:
    // A request of this code that the instrument does not answer in time.
    void LeaveUnanswered(uint32_t code) {
        BeginRequest(s(), code, 0);
        ASSERT_EQ(0, TransmitAgainst({}, kUnansweredTimeoutMs, 1));
        ASSERT_STREQ("GetPacket: Header Timeout", s().lastError);
    }

    void Answer(uint32_t code) {
        BeginRequest(s(), code, 0);
        ASSERT_EQ(1, TransmitAgainst({Reply(DoneReply(code))}, kReplyTimeoutMs, 1));
    }

    // The same port opened again, or a new connection to the same peer.
    void ReopenLink() {
        if (!isTcp()) {
            ASSERT_EQ(1, OpenComPort(s().serialHandle, 1, kLinkBaud));
            return;
        }
        CloseLink(s());
        ASSERT_EQ(TCP_OK, s().TcpLink.Reconnect());
        ASSERT_TRUE(tcp_.Accept(kAcceptWaitMs));
    }
};

}  // namespace

TEST_P(LateReplies, LateReplyToAnUnansweredRequestIsPassedOver) {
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
        LeaveUnanswered(c.lateCode);
        ResetCountersAndState(s());
        // Both arrive after the request is out, the late one first, so
        // neither the purge nor the discard before sending can drop it.
        Bytes wire = Reply(ReplyNaming(c.lateCode, c.lateFlagAndStatus, Text("late")));
        Bytes own = Reply(DoneReply(c.request, 0x00010004, Text("own")));
        wire.insert(wire.end(), own.begin(), own.end());
        BeginRequest(s(), c.request, 0);
        ASSERT_EQ(1, TransmitAgainst({wire}, kReplyTimeoutMs, kTwoTries));
        EXPECT_STREQ("Transmit:None", s().lastError);
        EXPECT_STREQ("own", reinterpret_cast<const char*>(s().rxPacket.payload));
        EXPECT_EQ(c.request, s().rxPacket.header.commandWord >> 16);
        EXPECT_EQ(1u, requests_.size());
        EXPECT_EQ(1, s().swapBytes);
        ExpectCountersAndStateUntouched(s());
    }
}

// An instrument, a boot loader or a firmware version that answers with a
// fixed command code is found and understood: its successes succeed, its
// error statuses are counted, and its state bits are taken.
TEST_P(LateReplies, ReplyNamingAnyOtherCommandIsTaken) {
    struct Case {
        const char* name;
        uint32_t request;
        uint32_t code;
        uint32_t flagAndStatus;
        int result;
        const char* text;
        int DeviceSession::*counter;
    };
    const Case cases[] = {
        {"fixed code 0 answers a size query", CMD_FILE_SIZE, CMD_PING, kReplyFlag, 1, "Transmit:None", nullptr},
        {"the format's code answers identification", CMD_WHO_ARE_YOU, CMD_FORMAT, kReplyFlag, 1, "Transmit:None",
         nullptr},
        {"a code no request has", CMD_PING, 0x7777, kReplyFlag, 1, "Transmit:None", nullptr},
        {"a command error under a fixed code is counted", CMD_FILE_READ, CMD_PING, kReplyFlag | STATUS_COMMAND, 0,
         "Transmit:Command Error", &DeviceSession::Ee},
        {"an invalid status under a fixed code is counted", CMD_FILE_COMMIT, CMD_PING, kReplyFlag | STATUS_INVALID,
         0, "Transmit:Invalid Error", &DeviceSession::Ei},
        {"no reply flag under a fixed code", CMD_FILE_SIZE, CMD_PING, STATUS_INVALID, 0,
         "Transmit:Reply Bit Not Set", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetCountersAndState(s());
        BeginRequest(s(), c.request, 0);
        int result = -1;
        long long ms = MsTaken([&] {
            result = TransmitAgainst({Reply(ReplyNaming(c.code, c.flagAndStatus, Text("any")))}, kReplyTimeoutMs, 1);
        });
        EXPECT_EQ(c.result, result);
        EXPECT_STREQ(c.text, s().lastError);
        // Taken at once, not after waiting out the timeout.
        EXPECT_LT(ms, kReplyTimeoutMs / 2);
        EXPECT_EQ(1u, requests_.size());
        EXPECT_EQ(c.counter ? 1 : 0, s().Ec + s().Ei + s().Es + s().Ee + s().Eu);
        if (c.counter) {
            EXPECT_EQ(1, s().*c.counter);
        }
        ExpectState(s(), kOtherState);
    }
}

// Which earlier requests make a reply naming them late: only one left
// unanswered on the link still open, one late reply per unanswered try,
// and only until a reply is taken, unless that reply may have been the
// late one of its own request's earlier try.
TEST_P(LateReplies, OnlyAnUnansweredRequestOfTheOpenLinkMakesAReplyLate) {
    struct Case {
        const char* name;
        std::function<void()> before;
        int copies;  // replies naming CMD_WHO_ARE_YOU sent to the size query
        bool taken;
    };
    const Case cases[] = {
        {"unanswered just before", [&] { LeaveUnanswered(CMD_WHO_ARE_YOU); }, 1, false},
        {"unanswered, then another request unanswered",
         [&] {
             LeaveUnanswered(CMD_WHO_ARE_YOU);
             LeaveUnanswered(CMD_FILE_READ);
         },
         1, false},
        {"unanswered, then answered on the retry: the retry's own may follow",
         [&] {
             LeaveUnanswered(CMD_WHO_ARE_YOU);
             Answer(CMD_WHO_ARE_YOU);
         },
         1, false},
        {"one unanswered try, two replies naming it", [&] { LeaveUnanswered(CMD_WHO_ARE_YOU); }, 2, true},
        {"answered in time", [&] { Answer(CMD_WHO_ARE_YOU); }, 1, true},
        {"unanswered, then a reply to another request taken",
         [&] {
             LeaveUnanswered(CMD_WHO_ARE_YOU);
             Answer(CMD_PING);
         },
         1, true},
        {"unanswered on a link since opened again",
         [&] {
             LeaveUnanswered(CMD_WHO_ARE_YOU);
             ReopenLink();
         },
         1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReopenLink();
        c.before();
        ResetCountersAndState(s());
        Bytes wire;
        for (int i = 0; i < c.copies; ++i) {
            Bytes one = Reply(ReplyNaming(CMD_WHO_ARE_YOU, kReplyFlag));
            wire.insert(wire.end(), one.begin(), one.end());
        }
        BeginRequest(s(), CMD_FILE_SIZE, 0);
        int result = TransmitAgainst({wire}, kShortTimeoutMs, kTwoTries);
        EXPECT_EQ(c.taken ? 1 : 0, result);
        EXPECT_STREQ(c.taken ? "Transmit:None" : "GetPacket: Header Timeout", s().lastError);
        if (c.taken) {
            ExpectState(s(), kOtherState);
        } else {
            ExpectCountersAndStateUntouched(s());
        }
    }
}

TEST_P(LateReplies, LeftoversOfALateReplyAreDroppedBeforeTheNextRequest) {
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

// An instrument that takes each request in turn and answers the n-th
// after delaysMs[n], as a busy one does: a reply that comes after the
// host's timeout is followed by the reply to the retry, later still.
class SlowInstrument {
public:
    SlowInstrument(int fd, std::vector<Bytes> replies, std::vector<int> delaysMs)
        : thread_([this, fd, replies = std::move(replies), delaysMs = std::move(delaysMs)] {
              for (size_t n = 0; n < replies.size(); ++n) {
                  WirePacket request;
                  if (!rawpeer::ReadRequest(fd, kAcceptWaitMs, true, request)) return;
                  requests_.push_back(request);
                  std::this_thread::sleep_for(std::chrono::milliseconds(delaysMs[n]));
                  if (!rawpeer::WriteAll(fd, replies[n])) return;
              }
          }) {}
    ~SlowInstrument() { Finish(); }
    // Every request it saw; call once the host is done.
    const std::vector<WirePacket>& Finish() {
        if (thread_.joinable()) thread_.join();
        return requests_;
    }

private:
    std::vector<WirePacket> requests_;
    std::thread thread_;
};

constexpr uint32_t kSlowTimeoutMs = 300;
constexpr uint32_t kOwnStatusWord = 0x00010004;

// Two requests of the same command, as the size queries of two rows: the
// first one's first try is answered after its timeout (and after the
// retry went out), the retry's reply follows later still. Each request must get its own answer, and the
// second must not be sent before the first's owed reply came.
TEST_P(LateReplies, ReplyOwedByATimedOutTryIsAwaitedBeforeTheNextRequest) {
    struct Case {
        const char* name;
        uint32_t lateCode;   // what the instrument names in its replies
        int retryReplyMs;    // how late the retry's own reply comes
    };
    const Case cases[] = {
        {"the instrument echoes the code", CMD_FILE_SIZE, 150},
        {"the instrument names a fixed code", CMD_PING, 150},
        {"the retry's reply comes late in the wait", CMD_FILE_SIZE, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReopenLink();
        ResetCountersAndState(s());
        SlowInstrument instrument(peerFd(),
                                  {Reply(ReplyNaming(c.lateCode, kReplyFlag, Text("first row"))),
                                   Reply(ReplyNaming(c.lateCode, kReplyFlag, Text("first row again"))),
                                   Reply(DoneReply(c.lateCode, kOwnStatusWord, Text("second row")))},
                                  {static_cast<int>(kSlowTimeoutMs) + 300, c.retryReplyMs, 0});
        BeginRequest(s(), CMD_FILE_SIZE, 0);
        ASSERT_EQ(1, Transmit(s(), kSlowTimeoutMs, 3));
        ExpectState(s(), kOtherState);
        BeginRequest(s(), CMD_FILE_SIZE, 0);
        long long ms = MsTaken([&] { ASSERT_EQ(1, Transmit(s(), kSlowTimeoutMs, 3)); });
        EXPECT_STREQ("second row", reinterpret_cast<const char*>(s().rxPacket.payload));
        // The dropped reply's state bits are not taken.
        ExpectState(s(), kStartState);
        EXPECT_EQ(3u, instrument.Finish().size());
        // The wait lasted until the owed reply came, and not much beyond.
        EXPECT_GE(ms, c.retryReplyMs - 100);
        EXPECT_LT(ms, static_cast<long long>(kSlowTimeoutMs) + 1500);
    }
}

// The wait costs time only after a timeout, and never more than the
// timeout of the exchange that owes the reply.
TEST_P(LateReplies, WaitForAnOwedReplyIsBoundedByTheExchangesTimeout) {
    struct Case {
        const char* name;
        bool firstAnswered;
        long long leastMs, mostMs;
    };
    // Over TCP a receive with nothing to read waits its 1.5 s poll.
    const long long pollMs = isTcp() ? 1500 : 0;
    const Case cases[] = {
        {"answered in time: no wait", true, 0, 200},
        {"unanswered, and no reply ever comes", false, kSlowTimeoutMs - 50, kSlowTimeoutMs + pollMs + 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReopenLink();
        BeginRequest(s(), CMD_FILE_SIZE, 0);
        std::vector<Bytes> first;
        if (c.firstAnswered) first.push_back(Reply(DoneReply(CMD_FILE_SIZE)));
        ASSERT_EQ(c.firstAnswered ? 1 : 0, TransmitAgainst(first, kSlowTimeoutMs, 1));
        BeginRequest(s(), CMD_FILE_SIZE, 0);
        long long ms = MsTaken([&] {
            ASSERT_EQ(1, TransmitAgainst({Reply(DoneReply(CMD_FILE_SIZE))}, kReplyTimeoutMs, 1));
        });
        EXPECT_GE(ms, c.leastMs);
        EXPECT_LT(ms, c.mostMs);
    }
}

// An instrument that names one fixed code (0, the ping's) in every reply,
// whose first ping went unheard: the real reply to the next request, a
// request of one try such as the format, is its answer, however late the
// late-reply rule might take it to be.
TEST_P(LateReplies, RequestOfOneTryTakesAFixedCodeReplyAfterAnUnansweredPing) {
    struct Case {
        const char* name;
        uint32_t request;
        unsigned tries;
        size_t requestsSent;
    };
    const Case cases[] = {
        {"the format, one try", CMD_FORMAT, 1, 1},
        {"the reset, one try", CMD_RESET, 1, 1},
        {"the clock, three tries: the last takes it at the latest", CMD_SET_DATE_TIME, 3, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReopenLink();
        BeginRequest(s(), CMD_PING, 0);
        ASSERT_EQ(1, TransmitAgainst({{}, Reply(DoneReply(CMD_PING))}, kUnansweredTimeoutMs, 2));
        ResetCountersAndState(s());
        BeginRequest(s(), c.request, 1);
        s().txPacket.payload[0] = 'A';
        ASSERT_EQ(1, TransmitAgainst({Reply(ReplyNaming(CMD_PING, kReplyFlag)), Reply(ReplyNaming(CMD_PING, kReplyFlag))},
                                     kShortTimeoutMs, c.tries));
        EXPECT_STREQ("Transmit:None", s().lastError);
        ExpectState(s(), kOtherState);
        EXPECT_LE(requests_.size(), c.requestsSent);
    }
}

INSTANTIATE_TEST_SUITE_P(Links, LateReplies, ::testing::Values(Transport::Serial, Transport::Tcp), TransportName);
