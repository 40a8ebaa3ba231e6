// Opening, configuring and closing COM ports on ptys, and closing links.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "link/exchange.h"
#include "link/serial_link.h"
#include "tests/support/raw_peer.h"

namespace {

constexpr uint32_t kBaud = 57600;

using rawpeer::Bytes;
using rawpeer::ScopedEnv;

class ComPorts : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty1_.ok() && pty2_.ok());
        com1_ = std::make_unique<ScopedEnv>("QSA_COM1", pty1_.slavePath());
        com2_ = std::make_unique<ScopedEnv>("QSA_COM2", pty2_.slavePath());
    }
    // True when port n can be opened (and closes it again): nobody holds it.
    static bool PortIsFree(int n) {
        platform::SerialHandle h = platform::kInvalidSerial;
        int opened = OpenComPort(h, n, kBaud);
        if (opened) platform::SerialClose(h);
        return opened == 1;
    }

    rawpeer::PtyPeer pty1_;
    rawpeer::PtyPeer pty2_;
    std::unique_ptr<ScopedEnv> com1_;
    std::unique_ptr<ScopedEnv> com2_;
    std::unique_ptr<DeviceSession> session_ = std::make_unique<DeviceSession>();
    platform::SerialHandle& handle() { return session_->serialHandle; }
};

TEST_F(ComPorts, PortNumbersOutsideTheSystemsRangeCloseThePreviousPort) {
    for (int bad : {0, kHighestComPort + 1, -1}) {
        SCOPED_TRACE(bad);
        ASSERT_EQ(1, OpenComPort(handle(), 1, kBaud));
        EXPECT_EQ(0, OpenComPort(handle(), bad, kBaud));
        EXPECT_EQ(platform::kInvalidSerial, handle());
        EXPECT_TRUE(PortIsFree(1));
    }
}

TEST_F(ComPorts, APortHeldByAnotherOpenerCannotBeOpened) {
    ASSERT_EQ(1, OpenComPort(handle(), 1, kBaud));
    platform::SerialHandle other = platform::kInvalidSerial;
    EXPECT_EQ(0, OpenComPort(other, 1, kBaud));
    EXPECT_EQ(platform::kInvalidSerial, other);
    platform::SerialClose(handle());
    handle() = platform::kInvalidSerial;
    EXPECT_TRUE(PortIsFree(1));  // closing gives it back, exclusive flag and all
}

TEST_F(ComPorts, OpeningAnotherPortClosesTheFirstEvenWhenTheNewOneFails) {
    ASSERT_EQ(1, OpenComPort(handle(), 1, kBaud));
    ASSERT_EQ(1, OpenComPort(handle(), 2, kBaud));
    EXPECT_TRUE(PortIsFree(1));
    ScopedEnv noCom3("QSA_COM3", std::string());
    EXPECT_EQ(0, OpenComPort(handle(), 3, kBaud));
    EXPECT_EQ(platform::kInvalidSerial, handle());
    EXPECT_TRUE(PortIsFree(2));
}

TEST_F(ComPorts, PortsThatCannotBeUsedAreRefusedAndLeftClosed) {
    struct Case {
        const char* name;
        const char* device;  // for QSA_COM4
        uint32_t baud;
    };
    const Case cases[] = {
        {"configured as absent", "", kBaud},
        {"no such device", "/nonexistent/tty", kBaud},
        {"not a serial device", "/dev/null", kBaud},
        {"speed the instrument never uses", nullptr, 9600},
        {"speed zero", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv com4("QSA_COM4", c.device ? std::string(c.device) : pty1_.slavePath());
        EXPECT_EQ(0, OpenComPort(handle(), 4, c.baud));
        EXPECT_EQ(platform::kInvalidSerial, handle());
        EXPECT_TRUE(PortIsFree(1));
    }
}

TEST_F(ComPorts, EveryTrialSpeedIsAccepted) {
    for (uint32_t baud : {38400u, 57600u, 115200u}) {
        EXPECT_EQ(1, OpenComPort(handle(), 1, baud));
        platform::SerialState state;
        ASSERT_TRUE(platform::SerialGetState(handle(), state));
        EXPECT_EQ(baud, state.baudRate);
        EXPECT_EQ(8, state.byteSize);
        EXPECT_FALSE(state.outxCtsFlow || state.outX || state.inX || state.parityCheck);
    }
}

TEST_F(ComPorts, BinaryBytesPassUntranslatedBothWays) {
    ASSERT_EQ(1, OpenComPort(handle(), 1, kBaud));
    // Carriage return, line feed, XON, XOFF, interrupt, end of file, NUL.
    const Bytes special = {0x0D, 0x0A, 0x11, 0x13, 0x03, 0x04, 0x00, 0xFF, 0x7F, 0x1A};
    uint32_t count = 0;
    ASSERT_TRUE(platform::SerialWrite(handle(), special.data(), static_cast<uint32_t>(special.size()), &count));
    EXPECT_EQ(special, rawpeer::ReadExact(pty1_.fd(), special.size() + 1, 200));
    ASSERT_TRUE(rawpeer::WriteAll(pty1_.fd(), special));
    uint8_t in[32] = {};
    Bytes got;
    for (int i = 0; i < 20 && got.size() < special.size(); ++i) {
        ASSERT_TRUE(platform::SerialRead(handle(), in, sizeof in, &count));
        got.insert(got.end(), in, in + count);
    }
    EXPECT_EQ(special, got);
}

TEST_F(ComPorts, ReadsFollowTheConfiguredTimeouts) {
    ASSERT_EQ(1, OpenComPort(handle(), 1, kBaud));
    uint8_t byte = 0;
    uint32_t got = 1;
    // As configured for the exchange: empty after the poll wait.
    auto waited = std::chrono::steady_clock::now();
    ASSERT_TRUE(platform::SerialRead(handle(), &byte, 1, &got));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - waited).count();
    EXPECT_EQ(0u, got);
    EXPECT_GE(ms, static_cast<long long>(kSerialPollWaitMs) - 1);
    // Return-at-once timeouts: empty without waiting. A read that waited
    // would wait every time; the quickest of a few reads leaves out the
    // ones a busy machine held up.
    platform::SerialTimeouts atOnce;
    atOnce.readInterval = platform::kMaxDword;
    ASSERT_TRUE(platform::SerialSetTimeouts(handle(), atOnce));
    long long quickestUs = -1;
    for (int i = 0; i < 5; ++i) {
        waited = std::chrono::steady_clock::now();
        ASSERT_TRUE(platform::SerialRead(handle(), &byte, 1, &got));
        long long us =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - waited).count();
        EXPECT_EQ(0u, got);
        if (quickestUs < 0 || us < quickestUs) quickestUs = us;
    }
    EXPECT_LT(quickestUs, kSerialPollWaitMs * 1000 / 2);
}

TEST_F(ComPorts, CloseLinkClosesOnlyTheCurrentTransport) {
    ASSERT_EQ(1, OpenComPort(handle(), 1, kBaud));
    session_->connected = 1;
    session_->linkIsTcp = 1;
    CloseLink(*session_);
    EXPECT_EQ(0, session_->connected);
    EXPECT_NE(platform::kInvalidSerial, handle());
    EXPECT_FALSE(PortIsFree(1));

    session_->linkIsTcp = 0;
    session_->connected = 1;
    CloseLink(*session_);
    EXPECT_EQ(0, session_->connected);
    EXPECT_EQ(platform::kInvalidSerial, handle());
    EXPECT_TRUE(PortIsFree(1));

    session_->connected = 1;
    CloseLink(*session_);  // no port open: only the flag changes
    EXPECT_EQ(0, session_->connected);
}

TEST_F(ComPorts, TeardownClosesAPortLeftOpen) {
    for (int connected : {0, 1}) {
        auto session = std::make_unique<DeviceSession>();
        ASSERT_EQ(1, OpenComPort(session->serialHandle, 1, kBaud));
        session->connected = connected;
        EXPECT_FALSE(PortIsFree(1));
        session.reset();
        EXPECT_TRUE(PortIsFree(1));
    }
}

TEST(TcpConnect, RefusedOrUnreadableAddressesFailWithMinusFour) {
    rawpeer::TcpPeer closed;
    uint16_t port = closed.port();
    closed.StopListening();
    auto session = std::make_unique<DeviceSession>();
    for (const char* address : {"127.0.0.1", "not.an.address", "", "256.1.1.1"}) {
        SCOPED_TRACE(address);
        EXPECT_EQ(TCP_CONNECT_FAILED, session->TcpLink.Connect(address, port));
        EXPECT_EQ(0, session->TcpLink.isConnected);
    }
}

TEST(TcpConnect, TeardownClosesAConnectedLink) {
    rawpeer::TcpPeer peer;
    auto session = std::make_unique<DeviceSession>();
    ASSERT_EQ(TCP_OK, session->TcpLink.Connect("127.0.0.1", peer.port()));
    ASSERT_TRUE(peer.Accept(2000));
    session->linkIsTcp = 1;
    session->connected = 1;
    session.reset();
    // The peer now reads end of stream rather than waiting for data.
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(rawpeer::ReadExact(peer.fd(), 1, 2000).empty());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
}

}  // namespace
