// The exchange over drivers and sockets that do not behave as asked: serial
// reads that come back empty at once although the port's timeouts ask them
// to wait for a first byte, writes and sends cut short or failing, and
// connections the instrument drops. The in-memory layer plays them, on a
// clock that moves only when read or waited on, so the time the process
// spends asleep can be told from the time it spends polling.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "link/exchange.h"
#include "link/serial_link.h"
#include "link/session.h"
#include "platform/memory/memory_platform.h"
#include "tests/support/raw_peer.h"

namespace {

namespace mem = platform::memory;
using rawpeer::Bytes;

constexpr uint32_t kStartTick = 1000;
constexpr uint32_t kLinkBaud = 115200;
constexpr uint16_t kInstrumentPort = 24007;
constexpr uint32_t kReplyTimeoutMs = 3000;

// What the far end does with each request it receives.
enum class Answer { Reply, Silent, DropConnection, PartialReply, BrokenHeader };

// The instrument: answers requests as its script says (the last entry
// repeats), and notes when each request and each wake-up byte arrived.
struct FarEnd {
    std::vector<Answer> script;
    bool tcp = false;
    std::vector<uint32_t> requestTicks;
    std::vector<uint32_t> wakeUpTicks;

    static void Respond(const uint8_t*, std::size_t length, void* context) {
        static_cast<FarEnd*>(context)->Take(length);
    }

    void Take(std::size_t length) {
        if (length == 1) {
            wakeUpTicks.push_back(mem::CurrentTick());
            return;
        }
        if (length < static_cast<std::size_t>(kHeaderSize)) return;  // a request cut short goes unanswered
        requestTicks.push_back(mem::CurrentTick());
        Answer answer = script.empty() ? Answer::Reply : script[std::min(requestTicks.size(), script.size()) - 1];
        rawpeer::ReplySpec reply;
        switch (answer) {
            case Answer::Silent:
                return;
            case Answer::DropConnection:
                mem::CloseSocketFromPeer();
                return;
            case Answer::PartialReply:
                // A header that promises more payload than ever comes.
                reply.payload = Bytes(10, 0x55);
                reply.lengthField = 100;
                break;
            case Answer::BrokenHeader:
                // Refused at its header, its payload left unread behind it.
                reply.payload = Bytes(10, 0x55);
                reply.breakHeaderChecksum = true;
                break;
            case Answer::Reply:
                break;
        }
        Queue(rawpeer::BuildReply(reply));
    }

    void Queue(const Bytes& bytes) const {
        if (tcp) {
            mem::QueueSocketInput(bytes.data(), bytes.size());
        } else {
            mem::QueueSerialInput(bytes.data(), bytes.size());
        }
    }
};

class MemoryLink : public ::testing::Test {
protected:
    void SetUp() override { mem::Reset(kStartTick); }
    void TearDown() override { mem::SetResponder(nullptr, nullptr); }

    // A fresh layer and session, linked to a far end playing the script.
    void Attach(bool tcp, std::vector<Answer> script) {
        mem::Reset(kStartTick);
        session_ = std::make_unique<DeviceSession>();
        farEnd_ = FarEnd();
        farEnd_.tcp = tcp;
        farEnd_.script = std::move(script);
        mem::SetResponder(FarEnd::Respond, &farEnd_);
        if (tcp) {
            ASSERT_EQ(TCP_OK, s().TcpLink.Connect("127.0.0.1", kInstrumentPort));
            s().linkIsTcp = 1;
        } else {
            ASSERT_EQ(1, OpenComPort(s().serialHandle, 1, kLinkBaud));
            s().linkIsTcp = 0;
        }
    }

    // Transmit of a request, with the fake milliseconds it took.
    int TransmitTimed(uint32_t code, uint32_t timeoutMs, unsigned tries, uint32_t* elapsed) {
        BeginRequest(s(), code, 0);
        uint32_t before = mem::CurrentTick();
        int result = Transmit(s(), timeoutMs, tries);
        *elapsed = mem::CurrentTick() - before;
        return result;
    }

    DeviceSession& s() { return *session_; }

    std::unique_ptr<DeviceSession> session_ = std::make_unique<DeviceSession>();
    FarEnd farEnd_;
};

// A silent instrument (header phase) or a reply whose payload never
// completes (payload phase), with a driver that waits for a first byte as
// asked and with one that returns empty reads at once: either way the
// process must sleep through most of the wait, and the wake-up space must
// come after about 20 s of silence, not after 2000 fast polls.
TEST_F(MemoryLink, EmptySerialReadsAreHeldToThePollTimeOnEveryDriver) {
    struct Case {
        const char* name;
        bool readsAtOnce;
        Answer answer;
        uint32_t timeoutMs;
        const char* text;
        size_t leastWakeUps;
    };
    const Case cases[] = {
        {"header phase, driver waits", false, Answer::Silent, 65000, "GetPacket: Header Timeout", 2},
        {"header phase, empty reads at once", true, Answer::Silent, 65000, "GetPacket: Header Timeout", 2},
        {"payload phase, driver waits", false, Answer::PartialReply, 5000, "GetPacket: Payload Timeout", 0},
        {"payload phase, empty reads at once", true, Answer::PartialReply, 5000, "GetPacket: Payload Timeout", 0},
    };
    const uint32_t silenceBeforeWakeUpMs = kWakeUpIdlePolls * kSerialPollWaitMs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Attach(false, {c.answer});
        mem::SetSerialReadsReturnAtOnce(c.readsAtOnce);
        uint64_t waitedBefore = mem::WaitedMs();
        uint32_t elapsed = 0;
        EXPECT_EQ(0, TransmitTimed(CMD_ERASE_FLASH, c.timeoutMs, 1, &elapsed));
        EXPECT_STREQ(c.text, s().lastError);
        EXPECT_GE(elapsed, c.timeoutMs);
        // Asleep for most of the wait: a spinning loop waits 0 %.
        double asleep = static_cast<double>(mem::WaitedMs() - waitedBefore) / elapsed;
        EXPECT_GT(asleep, 0.6) << "slept " << asleep * 100 << " % of the wait";

        ASSERT_EQ(1u, farEnd_.requestTicks.size());
        ASSERT_GE(farEnd_.wakeUpTicks.size(), c.leastWakeUps);
        if (c.leastWakeUps == 0) {
            EXPECT_TRUE(farEnd_.wakeUpTicks.empty()) << "no wake-up byte in the payload phase";
        }
        uint32_t previous = farEnd_.requestTicks[0];
        for (uint32_t tick : farEnd_.wakeUpTicks) {
            // 16 ms: the slack a coarse clock tick is given. The fake
            // clock also moves on a millisecond per reading, hence the
            // generous upper bound.
            EXPECT_GE(tick - previous, silenceBeforeWakeUpMs - 16);
            EXPECT_LT(tick - previous, silenceBeforeWakeUpMs * 3 / 2);
            previous = tick;
        }
    }
}

// A write that a comm timeout cuts short still reports success on
// Windows; a send may go out in part or fail. Either way the instrument
// has no whole request, so the try fails at once instead of waiting out
// its timeout, and over TCP the connection is dropped and made afresh.
TEST_F(MemoryLink, ShortOrFailedSendIsAFailedTry) {
    struct Case {
        const char* name;
        bool tcp;
        void (*fault)();
        void (*mend)();
    };
    const Case cases[] = {
        {"serial write cut short", false, [] { mem::SetSerialWriteLimit(10); }, [] { mem::SetSerialWriteLimit(0); }},
        {"socket send cut short", true, [] { mem::SetSocketSendLimit(10); }, [] { mem::SetSocketSendLimit(0); }},
        {"socket send fails", true, [] { mem::SetSocketSendFails(true); }, [] { mem::SetSocketSendFails(false); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Attach(c.tcp, {Answer::Reply});
        c.fault();
        uint32_t elapsed = 0;
        EXPECT_EQ(0, TransmitTimed(CMD_FILE_WRITE, kReplyTimeoutMs, 1, &elapsed));
        EXPECT_STREQ("Transmit:SendPacket Error", s().lastError);
        EXPECT_LT(elapsed, kReplyTimeoutMs / 2);
        EXPECT_TRUE(farEnd_.requestTicks.empty());
        if (c.tcp) {
            EXPECT_EQ(0, s().TcpLink.isConnected);
        }

        c.mend();
        EXPECT_EQ(1, TransmitTimed(CMD_FILE_WRITE, kReplyTimeoutMs, 1, &elapsed));
        if (c.tcp) {
            EXPECT_EQ(2, mem::SocketsCreated());
        }
    }
}

// The instrument drops the connection instead of answering, or between two
// exchanges (a restart): the next try connects again to the same address
// and the exchange completes, without waiting out a timeout on a
// connection that can bring nothing more.
TEST_F(MemoryLink, DroppedConnectionIsMadeAgainByTheNextTry) {
    struct Case {
        const char* name;
        std::vector<Answer> script;
        bool dropBeforeRequest;
        unsigned tries;
        size_t requests;
    };
    const Case cases[] = {
        {"dropped instead of a reply", {Answer::DropConnection, Answer::Reply}, false, 2, 2},
        {"dropped between exchanges", {Answer::Reply}, true, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Attach(true, c.script);
        if (c.dropBeforeRequest) mem::CloseSocketFromPeer();
        uint32_t elapsed = 0;
        EXPECT_EQ(1, TransmitTimed(CMD_UPDATE_STATE, kReplyTimeoutMs, c.tries, &elapsed));
        EXPECT_STREQ("Transmit:None", s().lastError);
        EXPECT_LT(elapsed, kReplyTimeoutMs);
        EXPECT_EQ(c.requests, farEnd_.requestTicks.size());
        EXPECT_EQ(2, mem::SocketsCreated());
        EXPECT_EQ(1, s().TcpLink.isConnected);
    }
}

TEST_F(MemoryLink, DroppedConnectionEndsTheWaitAtOnce) {
    Attach(true, {Answer::DropConnection});
    uint32_t elapsed = 0;
    EXPECT_EQ(0, TransmitTimed(CMD_FORMAT, 120000, 1, &elapsed));
    EXPECT_STREQ("GetPacket: Connection Closed", s().lastError);
    EXPECT_LT(elapsed, 1000u);
    EXPECT_EQ(0, s().TcpLink.isConnected);
}

// The look at the socket before a send (for a connection the instrument
// has closed, or the rest of an earlier reply) costs a system call per
// request. It is left out between back-to-back exchanges, where it can find
// nothing, and made wherever it can: after an idle gap, before a request's
// only try, and before the try after a failed one, whose leftovers it must
// clear for the retry's reply to be read.
TEST_F(MemoryLink, SocketIsLookedAtBeforeASendOnlyWhereItCanFindSomething) {
    constexpr uint32_t kIdleGapMs = Tcp_Socket::kIdleGapWorthCheckingMs;
    struct Case {
        const char* name;
        Answer answer;   // to the first try of the request measured
        void (*between)();
        unsigned tries;
        bool looked;
        size_t requests;  // that reach the instrument on the request measured
        int sockets;
    };
    const Case cases[] = {
        {"back to back", Answer::Reply, [] {}, 3, false, 1, 1},
        {"after an idle gap", Answer::Reply, [] { platform::SleepMs(kIdleGapMs); }, 3, true, 1, 1},
        {"a request's only try", Answer::Reply, [] {}, 1, true, 1, 1},
        {"closed by the instrument while idle", Answer::Reply,
         [] {
             mem::CloseSocketFromPeer();
             platform::SleepMs(kIdleGapMs);
         },
         3, true, 1, 2},
        {"the try after an unanswered one", Answer::Silent, [] {}, 3, true, 2, 1},
        {"the try after a broken header", Answer::BrokenHeader, [] {}, 3, true, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Attach(true, {Answer::Reply, c.answer, Answer::Reply});
        uint32_t elapsed = 0;
        ASSERT_EQ(1, TransmitTimed(CMD_FILE_WRITE, kReplyTimeoutMs, 3, &elapsed));
        c.between();
        const int probesBefore = mem::SocketProbes();
        const size_t requestsBefore = farEnd_.requestTicks.size();
        EXPECT_EQ(1, TransmitTimed(CMD_FILE_WRITE, kReplyTimeoutMs, c.tries, &elapsed));
        EXPECT_STREQ("Transmit:None", s().lastError);
        EXPECT_EQ(c.looked, mem::SocketProbes() > probesBefore);
        EXPECT_EQ(c.requests, farEnd_.requestTicks.size() - requestsBefore);
        EXPECT_EQ(c.sockets, mem::SocketsCreated());
    }
}

}  // namespace
