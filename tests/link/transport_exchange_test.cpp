// What only one of the two transports shows: resynchronising on 7E, the
// wake-up byte and wire-driven waiting on the serial port; split replies,
// dropped connections and reconnecting over TCP.
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "tests/link/link_fixture.h"

namespace {

constexpr uint32_t kReplyTimeoutMs = 2000;

ReplySpec PingReply(Bytes payload = {}) {
    ReplySpec setup;
    setup.payload = std::move(payload);
    return setup;
}

// Processor time of the calling thread, in milliseconds: the exchange runs
// on it, and helper threads (a peer, the sanitizers' own) do not count.
double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

// A waiting exchange sleeps in the driver or the select; a spinning one
// takes a whole core, or, on a busy machine, still a large part of one.
constexpr double kMaxCpuShareWhileWaiting = 0.25;

// What running f took: wall time, and processor time as a share of it.
struct Cost {
    long long ms;
    double cpuShare;
};
template <typename F>
Cost Measure(F&& f) {
    double cpuBefore = ThreadCpuMs();
    long long ms = MsTaken(f);
    return {ms, (ThreadCpuMs() - cpuBefore) / static_cast<double>(std::max(ms, 1LL))};
}

long long Median(std::vector<long long> values) {
    std::nth_element(values.begin(), values.begin() + static_cast<long>(values.size() / 2), values.end());
    return values[values.size() / 2];
}

}  // namespace

TEST_F(SerialFixture, BytesBeforeTheFirst7EAreSkipped) {
    Bytes wire = {0x00, 0x5F, 0x3D, 0xFF, 0x20};
    Bytes reply = Reply(PingReply({'h', 'i'}));
    wire.insert(wire.end(), reply.begin(), reply.end());
    BeginRequest(s(), CMD_PING, 0);
    ASSERT_EQ(1, TransmitAgainst({wire}, kReplyTimeoutMs, 1));
    EXPECT_STREQ("hi", reinterpret_cast<const char*>(s().rxPacket.payload));
}

TEST_F(SerialFixture, AFalse7EStartsTheHeaderAndTheChecksumsRefuseIt) {
    // Only the first byte is synchronised on: a stray 7E makes the header
    // start one byte early.
    Bytes wire = {0x7E};
    Bytes reply = Reply(PingReply());
    wire.insert(wire.end(), reply.begin(), reply.end());
    BeginRequest(s(), CMD_WHO_ARE_YOU, 0);
    EXPECT_EQ(0, TransmitAgainst({wire}, kReplyTimeoutMs, 1));
    EXPECT_STREQ("GetPacket: Header CS Error", s().lastError);
}

TEST_F(SerialFixture, SendingPurgesStaleBytesOfAnEarlierReply) {
    ASSERT_TRUE(rawpeer::WriteAll(peerFd(), Reply(PingReply({'o', 'l', 'd'}))));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    BeginRequest(s(), CMD_PING, 0);
    ASSERT_EQ(1, TransmitAgainst({Reply(PingReply({'n', 'e', 'w'}))}, kReplyTimeoutMs, 1));
    EXPECT_STREQ("new", reinterpret_cast<const char*>(s().rxPacket.payload));
}

TEST_F(SerialFixture, ExchangesCostWireTimeNotPollPauses) {
    constexpr int kExchanges = 50;
    int done = 0;
    std::vector<long long> microseconds;
    rawpeer::PeerResponder responder(pty_.fd(), true, [](const WirePacket&) { return rawpeer::BuildReply({}); });
    for (int i = 0; i < kExchanges; ++i) {
        auto start = std::chrono::steady_clock::now();
        BeginRequest(s(), CMD_PING, 0);
        done += Transmit(s(), kReplyTimeoutMs, 1);
        microseconds.push_back(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
    }
    responder.Finish();
    EXPECT_EQ(kExchanges, done);
    // The reply is not there yet at the first poll after the request, so a
    // 10 ms pause after each empty poll would make every exchange cost at
    // least one pause. The median leaves out the exchanges that a busy
    // machine happened to hold up.
    EXPECT_LT(Median(microseconds), kSerialPollWaitMs * 1000 / 2);
}

TEST_F(SerialFixture, WaitingForASilentInstrumentLeavesTheProcessIdle) {
    BeginRequest(s(), CMD_PING, 0);
    Cost cost = Measure([&] { EXPECT_EQ(0, GetPacket(s(), 1000)); });
    EXPECT_STREQ("GetPacket: Header Timeout", s().lastError);
    EXPECT_GE(cost.ms, 1000 - 2);  // the test clock and the tick round apart
    EXPECT_LT(cost.cpuShare, kMaxCpuShareWhileWaiting);
}

TEST_F(SerialFixture, LongSilenceSendsOneWakeUpSpace) {
    // 2000 empty polls of 10 ms each: about 20 s of silence.
    BeginRequest(s(), CMD_ERASE_FLASH, 0);
    long long spaceAfterMs = 0;
    Bytes afterRequest;
    Bytes reply = Reply(DoneReply(CMD_ERASE_FLASH));
    std::thread peer([&] {
        WirePacket request;
        if (!rawpeer::ReadRequest(pty_.fd(), 2000, true, request)) return;
        spaceAfterMs = MsTaken([&] { afterRequest = rawpeer::ReadExact(pty_.fd(), 1, 40000); });
        rawpeer::WriteAll(pty_.fd(), reply);
    });
    int result = Transmit(s(), 60000, 1);
    peer.join();
    EXPECT_EQ(1, result);
    EXPECT_EQ(Bytes{kWakeUpByte}, afterRequest);
    EXPECT_GE(spaceAfterMs, kWakeUpIdlePolls * static_cast<long long>(kSerialPollWaitMs) - 500);
}

TEST_F(TcpFixture, ReplySplitOverManySendsIsAssembled) {
    Bytes payload(300);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i);
    Bytes reply = Reply(DoneReply(CMD_FILE_READ, 0x00010004, payload));
    std::thread peer([&] {
        WirePacket request;
        if (rawpeer::ReadRequest(tcp_.fd(), 2000, true, request)) rawpeer::WriteInPieces(tcp_.fd(), reply, 7, 5);
    });
    BeginRequest(s(), CMD_FILE_READ, 0);
    int result = Transmit(s(), kReplyTimeoutMs, 1);
    peer.join();
    ASSERT_EQ(1, result);
    EXPECT_EQ(0, std::memcmp(payload.data(), s().rxPacket.payload, payload.size()));
}

TEST_F(TcpFixture, ClosedConnectionEndsTheWaitAtOnce) {
    tcp_.CloseConnection();
    long long ms = MsTaken([&] { EXPECT_EQ(0, GetPacket(s(), 5000)); });
    EXPECT_STREQ("GetPacket: Connection Closed", s().lastError);
    EXPECT_LT(ms, 1000);  // nothing more can come: no use waiting 5 s
    EXPECT_EQ(0, s().TcpLink.isConnected);
}

// The instrument closes or resets the connection instead of answering: the
// socket is closed, and the retry connects again to the same address and
// completes the exchange, without the first try waiting out its timeout.
TEST_F(TcpFixture, DroppedConnectionIsMadeAgainByTheNextTry) {
    constexpr uint32_t kTimeoutMs = 3000;
    const Bytes reply = Reply(DoneReply(CMD_UPDATE_STATE));
    for (bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "closed");
        int requestsSeen = 0;
        std::thread peer([&] {
            WirePacket request;
            if (!rawpeer::ReadRequest(tcp_.fd(), 2000, true, request)) return;
            ++requestsSeen;
            if (reset) {
                tcp_.ResetConnection();
            } else {
                tcp_.CloseConnection();
            }
            if (!tcp_.Accept(kTimeoutMs) || !rawpeer::ReadRequest(tcp_.fd(), 2000, true, request)) return;
            ++requestsSeen;
            rawpeer::WriteAll(tcp_.fd(), reply);
        });
        BeginRequest(s(), CMD_UPDATE_STATE, 0);
        int result = 0;
        long long ms = MsTaken([&] { result = Transmit(s(), kTimeoutMs, 2); });
        peer.join();
        EXPECT_EQ(1, result);
        EXPECT_STREQ("Transmit:None", s().lastError);
        EXPECT_EQ(2, requestsSeen);
        EXPECT_LT(ms, kTimeoutMs);
        EXPECT_EQ(1, s().TcpLink.isConnected);
    }
}

// An instrument that restarted since its last reply has closed the
// connection; the request goes out on a new one, on its first try.
TEST_F(TcpFixture, ConnectionClosedSinceTheLastReplyIsMadeAgainBeforeSending) {
    tcp_.CloseConnection();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::thread peer([&] {
        WirePacket request;
        if (tcp_.Accept(3000) && rawpeer::ReadRequest(tcp_.fd(), 2000, true, request)) {
            rawpeer::WriteAll(tcp_.fd(), rawpeer::BuildReply({}));
        }
    });
    BeginRequest(s(), CMD_PING, 0);
    int result = Transmit(s(), kReplyTimeoutMs, 1);
    peer.join();
    EXPECT_EQ(1, result);
    EXPECT_EQ(1, s().TcpLink.isConnected);
}

// A request tied to the link (a chunk past the first, a commit, a header
// read) means nothing on a new connection: an instrument may have forgotten
// with the old one what it refers to. Whether the connection dropped while
// its reply was awaited or before it was sent, the exchange ends with the
// link lost, and no connection is made for it.
TEST_F(TcpFixture, RequestTiedToTheLinkIsNeverSentOnANewConnection) {
    constexpr uint32_t kTimeoutMs = 3000;
    for (bool droppedBefore : {false, true}) {
        SCOPED_TRACE(droppedBefore ? "dropped before the exchange" : "dropped while waiting");
        int requestsSeen = 0;
        bool connectedAgain = true;
        if (droppedBefore) {
            tcp_.CloseConnection();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::thread peer([&] {
            WirePacket request;
            if (!droppedBefore && rawpeer::ReadRequest(tcp_.fd(), 2000, true, request)) {
                ++requestsSeen;
                tcp_.CloseConnection();
            }
            connectedAgain = tcp_.Accept(1000);
        });
        BeginRequest(s(), CMD_FILE_COMMIT, 0);
        s().tiedToLink = true;
        int result = 1;
        long long ms = MsTaken([&] { result = Transmit(s(), kTimeoutMs, 3); });
        peer.join();
        EXPECT_EQ(0, result);
        EXPECT_EQ(ExchangeOutcome::LinkLost, s().lastOutcome);
        EXPECT_EQ(droppedBefore ? 0 : 1, requestsSeen);
        EXPECT_FALSE(connectedAgain);
        EXPECT_LT(ms, kTimeoutMs);
        // The next request that may open the link does, and is answered.
        std::thread answer([&] {
            WirePacket request;
            if (tcp_.Accept(3000) && rawpeer::ReadRequest(tcp_.fd(), 2000, true, request)) {
                rawpeer::WriteAll(tcp_.fd(), Reply(DoneReply(CMD_FILE_SIZE)));
            }
        });
        BeginRequest(s(), CMD_FILE_SIZE, 0);
        EXPECT_FALSE(s().tiedToLink);
        EXPECT_EQ(1, Transmit(s(), kTimeoutMs, 1));
        answer.join();
        EXPECT_EQ(ExchangeOutcome::Answered, s().lastOutcome);
    }
}

// A connection that stood idle after a healthy exchange and was closed by
// the instrument meanwhile: a request of several tries (no single-try
// caution applies) still goes out on a new connection, not into the old
// one. The instrument here only shuts its sending side, so a request sent
// into the closed connection would be seen there.
TEST_F(TcpFixture, ConnectionClosedDuringAnIdleGapIsMadeAgainBeforeSending) {
    const Bytes reply = Reply(DoneReply(CMD_FILE_SIZE));
    BeginRequest(s(), CMD_FILE_SIZE, 0);
    ASSERT_EQ(1, TransmitAgainst({reply}, kReplyTimeoutMs, 3));
    const int closed = dup(tcp_.fd());
    ASSERT_GE(closed, 0);
    ASSERT_EQ(0, shutdown(closed, SHUT_WR));
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * Tcp_Socket::kIdleGapWorthCheckingMs));
    int requestsOnNew = 0;
    std::thread peer([&] {
        WirePacket request;
        if (!tcp_.Accept(3000)) return;
        while (rawpeer::ReadRequest(tcp_.fd(), 500, true, request)) {
            ++requestsOnNew;
            rawpeer::WriteAll(tcp_.fd(), reply);
        }
    });
    BeginRequest(s(), CMD_FILE_SIZE, 0);
    int result = Transmit(s(), kReplyTimeoutMs, 3);
    peer.join();
    EXPECT_EQ(1, result);
    EXPECT_EQ(1, requestsOnNew);
    EXPECT_TRUE(rawpeer::ReadAvailable(closed, 100).empty()) << "a request went into the closed connection";
    close(closed);
}

TEST_F(TcpFixture, ReceiveWaitsForDataOrReportsTheClose) {
    long long ms = MsTaken([&] { EXPECT_EQ(TCP_NOTHING, s().TcpLink.Receive(32)); });
    EXPECT_GE(ms, 1450);
    ASSERT_TRUE(rawpeer::WriteAll(tcp_.fd(), {1, 2, 3, 4, 5}));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(3, s().TcpLink.Receive(3));  // never more than asked
    EXPECT_EQ(2, s().TcpLink.Receive(32));
    tcp_.CloseConnection();
    ms = MsTaken([&] { EXPECT_EQ(TCP_NO_SOCKET, s().TcpLink.Receive(32)); });
    EXPECT_LT(ms, 1000);
    EXPECT_EQ(0, s().TcpLink.isConnected);
}

TEST_F(TcpFixture, NextExchangeAfterCloseReconnectsToTheSamePeer) {
    s().connected = 1;
    CloseLink(s());
    EXPECT_EQ(0, s().connected);
    EXPECT_EQ(0, s().TcpLink.isConnected);
    std::thread peer([&] {
        if (!tcp_.Accept(3000)) return;
        WirePacket request;
        if (rawpeer::ReadRequest(tcp_.fd(), 2000, true, request)) rawpeer::WriteAll(tcp_.fd(), rawpeer::BuildReply({}));
    });
    BeginRequest(s(), CMD_PING, 0);
    int result = Transmit(s(), kReplyTimeoutMs, 1);
    peer.join();
    EXPECT_EQ(1, result);
    EXPECT_EQ(1, s().TcpLink.isConnected);
}

TEST_F(TcpFixture, FailedReconnectIsASendError) {
    tcp_.StopListening();
    CloseLink(s());
    BeginRequest(s(), CMD_PING, 0);
    EXPECT_EQ(0, Transmit(s(), kReplyTimeoutMs, 2));
    EXPECT_STREQ("Transmit:SendPacket Error", s().lastError);
    EXPECT_EQ(0, s().TcpLink.isConnected);
}
