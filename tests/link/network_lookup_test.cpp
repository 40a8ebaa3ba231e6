// Looking the instrument up at a network address, against a loopback peer.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "report/console.h"
#include "link/network_lookup.h"
#include "tests/link/link_fixture.h"

namespace {

// Device codes the lookup accepts. As these tests use them, the status word 0x000D0004 yields code
// 0xD0000, which is listed, while 0x00060004 yields 0x60000, which is not.
const uint32_t kAllowed[] = {0x10000, 0xD0000, 0};

class NetworkLookup : public ::testing::Test {
protected:
    // The whole log is read each time. Tests keep only the part past the size recorded beforehand,
    // so lines from earlier tests don't count.
    static std::string Log() {
        std::ifstream in(kLogFileName, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // format takes the address first and the port second, as the expected log lines are written.
    std::string Line(const char* format) const {
        char text[256];
        std::snprintf(text, sizeof text, format, "127.0.0.1", static_cast<int>(peer_.port()));
        return text;
    }
    // Runs the lookup while the peer answers the probe with reply (or, when
    // empty, stays silent).
    int Lookup(Bytes reply) {
        // The peer reads with a 100 ms wait, so it sees done within about that long after the
        // lookup returns. Until then it answers every probe, retries included. With an empty reply
        // it reads each probe and never writes back.
        std::atomic<bool> done{false};
        std::thread peer([&] {
            if (!peer_.Accept(2000)) return;
            while (!done) {
                WirePacket request;
                bool asked = rawpeer::ReadRequest(peer_.fd(), 100, true, request);
                if (asked && !reply.empty()) rawpeer::WriteAll(peer_.fd(), reply);
            }
        });
        int result = FindNetworkDevice(*session_, kAllowed, "127.0.0.1", peer_.port());
        done = true;
        peer.join();
        return result;
    }

    rawpeer::TcpPeer peer_;
    std::unique_ptr<DeviceSession> session_ = std::make_unique<DeviceSession>();
};

// Only the status word and byte order are set. The status word's upper half carries the device
// code checked against kAllowed.
ReplySpec PingReply(uint32_t statusWord, bool bigEndian) {
    ReplySpec setup;
    setup.statusWord = statusWord;
    setup.bigEndian = bigEndian;
    return setup;
}

TEST_F(NetworkLookup, AcceptedInstrumentIsConnectedInItsByteOrder) {
    size_t logBefore = Log().size();
    // A little-endian reply leaves swapBytes at 0, so the session takes its byte order from the
    // instrument's answer.
    EXPECT_EQ(1, Lookup(rawpeer::BuildReply(PingReply(0x000D0004, false))));
    EXPECT_EQ(1, session_->connected);
    EXPECT_EQ(1, session_->linkIsTcp);
    EXPECT_EQ(0, session_->swapBytes);
    EXPECT_EQ(Line("Allowed Device Found at %s:%d              \r\n"), Log().substr(logBefore));
}

TEST_F(NetworkLookup, UnlistedDeviceCodeIsRefused) {
    size_t logBefore = Log().size();
    // A refused code leaves the TCP link connected, though the session is not marked connected.
    EXPECT_EQ(0, Lookup(rawpeer::BuildReply(PingReply(0x00060004, true))));
    EXPECT_EQ(0, session_->connected);
    EXPECT_EQ(1, session_->TcpLink.isConnected);
    EXPECT_EQ(Line("ERROR: %s:%d Not Allowed Device              \r\n"), Log().substr(logBefore));
}

TEST_F(NetworkLookup, SilentPeerIsNotFoundAfterTwoTries) {
    size_t logBefore = Log().size();
    int result = 1;
    long long ms = MsTaken([&] { result = Lookup({}); });
    EXPECT_EQ(0, result);
    // Two unanswered tries, each allowed at least 1500 + 100 ms, give a lower bound of 3200 ms.
    EXPECT_GE(ms, 2 * (1500 + 100));
    EXPECT_STREQ("GetPacket: Header Timeout", session_->lastError);
    EXPECT_EQ(1, session_->TcpLink.isConnected);
    EXPECT_EQ(0, session_->connected);
    EXPECT_EQ(Line("ERROR: K70 QSA Not Found at %s:%d               \r\n"), Log().substr(logBefore));
}

TEST_F(NetworkLookup, FailedConnectionEndsQuietly) {
    size_t logBefore = Log().size();
    // With nothing listening, connecting fails. The same happens for an address that cannot be
    // resolved: both return 0, write no log line, and still leave linkIsTcp set.
    peer_.StopListening();
    EXPECT_EQ(0, FindNetworkDevice(*session_, kAllowed, "127.0.0.1", peer_.port()));
    EXPECT_EQ(0, FindNetworkDevice(*session_, kAllowed, "no address", kDefaultInstrumentPort));
    EXPECT_EQ(1, session_->linkIsTcp);
    EXPECT_EQ(Log().size(), logBefore);
}

TEST_F(NetworkLookup, ExistingConnectionIsProbedWhateverAddressIsGiven) {
    // The link is connected before the lookup, which then probes it as it is. The log names the
    // address and port passed in, not those actually connected.
    ASSERT_EQ(TCP_OK, session_->TcpLink.Connect("127.0.0.1", peer_.port()));
    ASSERT_TRUE(peer_.Accept(2000));
    std::thread peer([&] {
        WirePacket request;
        if (rawpeer::ReadRequest(peer_.fd(), 4000, true, request)) {
            rawpeer::WriteAll(peer_.fd(), rawpeer::BuildReply(PingReply(0x00010000, true)));
        }
    });
    size_t logBefore = Log().size();
    EXPECT_EQ(1, FindNetworkDevice(*session_, kAllowed, "10.1.2.3", 999));
    peer.join();
    EXPECT_EQ("Allowed Device Found at 10.1.2.3:999              \r\n", Log().substr(logBefore));
}

}  // namespace
