// Opening, configuring and closing COM ports on ptys, and closing links.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>

#include "link/exchange.h"
#include "link/serial_link.h"
#include "tests/support/raw_peer.h"
#include "tests/support/run_process.h"
#include "tests/support/scratch_folder.h"

namespace {

constexpr uint32_t kBaud = 57600;

using rawpeer::Bytes;
using rawpeer::ScopedEnv;

class ComPorts : public ::testing::Test {
protected:
    // Ports 1 and 2 are mapped through QSA_COM1 and QSA_COM2 to the two pty slaves, so OpenComPort
    // reaches a real terminal device.
    void SetUp() override {
        ASSERT_TRUE(pty1_.ok() && pty2_.ok());
        com1_ = std::make_unique<ScopedEnv>("QSA_COM1", pty1_.slavePath());
        com2_ = std::make_unique<ScopedEnv>("QSA_COM2", pty2_.slavePath());
    }
    // True when port n can be opened (and closes it again): nobody holds it.
    static bool PortIsFree(int n) {
        // Only a result of 1 counts as free; any nonzero result leaves a handle, which is closed
        // here so the check itself holds nothing.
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
    // Returns a reference, so a test can clear the session's handle after closing it by hand.
    platform::SerialHandle& handle() { return session_->serialHandle; }
};

TEST_F(ComPorts, PortNumbersOutsideTheSystemsRangeCloseThePreviousPort) {
    // Each round opens port 1 afresh, then asks for a refused number on the same handle; the
    // refusal must still have closed port 1.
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
    // Cleared after the manual close, because destroying the session closes a handle that is still
    // set, as TeardownClosesAPortLeftOpen shows.
    handle() = platform::kInvalidSerial;
    EXPECT_TRUE(PortIsFree(1));  // closing gives it back, exclusive flag and all
}

TEST_F(ComPorts, OpeningAnotherPortClosesTheFirstEvenWhenTheNewOneFails) {
    ASSERT_EQ(1, OpenComPort(handle(), 1, kBaud));
    ASSERT_EQ(1, OpenComPort(handle(), 2, kBaud));
    EXPECT_TRUE(PortIsFree(1));
    // An empty path marks COM3 as absent, so the open of 3 fails after port 2 has already been let
    // go.
    ScopedEnv noCom3("QSA_COM3", std::string());
    EXPECT_EQ(0, OpenComPort(handle(), 3, kBaud));
    EXPECT_EQ(platform::kInvalidSerial, handle());
    EXPECT_TRUE(PortIsFree(2));
}

TEST_F(ComPorts, PortsThatCannotBeUsedAreRefusedAndLeftClosed) {
    struct Case {
        const char* name;
        // nullptr means the pty behind port 1, so the speed cases fail on a working device only
        // because of the speed.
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
        // For the speed cases QSA_COM4 names port 1's pty, so this also shows that a refused open
        // leaves that device unheld.
        EXPECT_TRUE(PortIsFree(1));
    }
}

TEST_F(ComPorts, EveryTrialSpeedIsAccepted) {
    // Each round reopens port 1 on the same handle. This succeeds only because the open first
    // closes the handle's earlier port; otherwise the port would be refused as in use.
    for (uint32_t baud : {38400u, 57600u, 115200u}) {
        EXPECT_EQ(1, OpenComPort(handle(), 1, baud));
        platform::SerialState state;
        ASSERT_TRUE(platform::SerialGetState(handle(), state));
        EXPECT_EQ(baud, state.baudRate);
        EXPECT_EQ(8, state.byteSize);
        // 8 data bits, with no hardware or software flow control and no parity check.
        EXPECT_FALSE(state.outxCtsFlow || state.outX || state.inX || state.parityCheck);
    }
}

TEST_F(ComPorts, BinaryBytesPassUntranslatedBothWays) {
    ASSERT_EQ(1, OpenComPort(handle(), 1, kBaud));
    // Carriage return, line feed, XON, XOFF, interrupt, end of file, NUL.
    const Bytes special = {0x0D, 0x0A, 0x11, 0x13, 0x03, 0x04, 0x00, 0xFF, 0x7F, 0x1A};
    uint32_t count = 0;
    ASSERT_TRUE(platform::SerialWrite(handle(), special.data(), static_cast<uint32_t>(special.size()), &count));
    // One byte more than was sent is asked for, so a translation that added a byte, such as
    // turning a line feed into carriage return and line feed, would show as a longer result.
    EXPECT_EQ(special, rawpeer::ReadExact(pty1_.fd(), special.size() + 1, 200));
    ASSERT_TRUE(rawpeer::WriteAll(pty1_.fd(), special));
    uint8_t in[32] = {};
    Bytes got;
    // A read may return fewer bytes than are on the way, so up to 20 reads are joined until all
    // ten have arrived.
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
    // The maximum readInterval, with the other fields as SerialTimeouts builds them, selects the
    // return-at-once behaviour.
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
    // Half the poll wait separates a read that returned at once from one that waited out a poll.
    EXPECT_LT(quickestUs, kSerialPollWaitMs * 1000 / 2);
}

TEST_F(ComPorts, CloseLinkClosesOnlyTheCurrentTransport) {
    ASSERT_EQ(1, OpenComPort(handle(), 1, kBaud));
    // With linkIsTcp set, CloseLink clears the connected flag but leaves the serial port open and
    // held.
    session_->connected = 1;
    session_->linkIsTcp = 1;
    CloseLink(*session_);
    EXPECT_EQ(0, session_->connected);
    EXPECT_NE(platform::kInvalidSerial, handle());
    EXPECT_FALSE(PortIsFree(1));

    // With the serial transport current, the same call closes the port and clears the handle.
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
        // A fresh session each round shows that destruction closes the port whether or not
        // connected was set.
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
        // A failed Connect leaves isConnected at 0 each time, even when it is tried again on the
        // same session.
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
    // Finishing in under 1500 ms of a 2000 ms read shows that end of stream came, rather than the
    // read timing out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
}

// A Linux PC's USB adapters become COM9 and up: ttyUSB in the kernel's
// numbering, then ttyACM. A QSA_COM<n> variable takes its number out of the
// sequence, and an adapter it names (also through a link) is not numbered
// a second time.
TEST(UsbAdapters, AreNumberedFromComNineUnlessAVariableNamesThem) {
    namespace fs = std::filesystem;
    // The adapter scan is pointed at this scratch folder through QSA_DEV_DIR below; each adapter
    // entry is a link to a pty slave.
    const std::string dev = testsupport::MakeScratchFolder("qsa-dev-");
    rawpeer::PtyPeer usb0, usb2, usb10, acm0;
    const std::map<std::string, const rawpeer::PtyPeer*> nodes = {
        {"ttyUSB0", &usb0}, {"ttyUSB2", &usb2}, {"ttyUSB10", &usb10}, {"ttyACM0", &acm0}};
    for (const auto& [name, pty] : nodes) fs::create_symlink(pty->slavePath(), dev + "/" + name);
    std::ofstream(dev + "/ttyUSBx");  // not an adapter's name
    // A second link to usb10's slave under another name, for a variable to name it by.
    fs::create_symlink(usb10.slavePath(), dev + "/by-id-usb10");
    ScopedEnv folder("QSA_DEV_DIR", dev);

    struct Case {
        const char* name;
        int variablePort;          // 0: no variable
        std::string variablePath;  // empty: the port is switched off
        std::vector<const rawpeer::PtyPeer*> com9Up;
    };
    // In kernel order ttyUSB2 comes before ttyUSB10, so the numbers are compared as numbers, not
    // as text, and COM13 stays absent with four adapters. Naming usb10 on COM10 puts it there
    // while the rest fill COM9, COM11 and COM12. An empty COM9 pushes all four up by one.
    const Case cases[] = {
        {"kernel order", 0, "", {&usb0, &usb2, &usb10, &acm0, nullptr}},
        {"one named", 10, dev + "/by-id-usb10", {&usb0, &usb10, &usb2, &acm0, nullptr}},
        {"COM9 off", 9, "", {nullptr, &usb0, &usb2, &usb10, &acm0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<ScopedEnv> variable;
        if (c.variablePort != 0) variable.emplace(("QSA_COM" + std::to_string(c.variablePort)).c_str(), c.variablePath);
        // Indexed by port number, so it holds one entry past kHighestSerialPort.
        platform::PortKind kinds[platform::kHighestSerialPort + 1];
        platform::ListSerialPorts(kinds);
        for (size_t i = 0; i < c.com9Up.size(); ++i) {
            const int port = 9 + static_cast<int>(i);
            SCOPED_TRACE(port);
            const rawpeer::PtyPeer* expected = c.com9Up[i];
            EXPECT_EQ(kinds[port], expected ? platform::PortKind::Present : platform::PortKind::Absent);
            const platform::SerialHandle h = platform::SerialOpen(port);
            if (!expected) {
                EXPECT_EQ(h, platform::kInvalidSerial);
                continue;
            }
            ASSERT_NE(h, platform::kInvalidSerial);
            // Comparing device numbers rather than paths confirms that the opened port is the
            // expected pty, even when it was reached through a link.
            struct stat opened {}, wanted {};
            fstat(static_cast<int>(h), &opened);
            stat(expected->slavePath().c_str(), &wanted);
            EXPECT_EQ(opened.st_rdev, wanted.st_rdev);
            platform::SerialClose(h);
        }
    }
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing at the end of the test.
    fs::remove_all(dev, ec);
}

// Why an open failed, for the line a failed search logs about the port.
TEST_F(ComPorts, AFailedOpenSaysWhy) {
    char reason[platform::kOpenReasonSize];
    // Port 1 stays open here, so the second open of it fails as in use.
    const platform::SerialHandle first = platform::SerialOpen(1);
    ASSERT_NE(first, platform::kInvalidSerial);
    EXPECT_EQ(platform::LastOpenFailure(reason), platform::OpenFailure::None);
    EXPECT_EQ(platform::SerialOpen(1), platform::kInvalidSerial);
    EXPECT_EQ(platform::LastOpenFailure(reason), platform::OpenFailure::InUse);
    platform::SerialClose(first);
    ScopedEnv gone("QSA_COM3", "/nonexistent/tty");
    EXPECT_EQ(platform::SerialOpen(3), platform::kInvalidSerial);
    EXPECT_EQ(platform::LastOpenFailure(reason), platform::OpenFailure::Missing);
    // For a missing device the reason is the system's text for a nonexistent path.
    EXPECT_STREQ(reason, "No such file or directory");
    // The root folder exists but is not a terminal, so the failure is neither missing nor in use,
    // and the reason is still filled in.
    ScopedEnv notATty("QSA_COM4", "/");
    EXPECT_EQ(platform::SerialOpen(4), platform::kInvalidSerial);
    EXPECT_EQ(platform::LastOpenFailure(reason), platform::OpenFailure::Other);
    EXPECT_STRNE(reason, "");
}

}  // namespace
