// What the updater asks of the serial driver, and the order it tries the
// ports and speeds in: on in-memory ports whose state the test can read.
#include <gtest/gtest.h>

#include <string>

#include "link/exchange.h"
#include "link/serial_link.h"
#include "ops/discovery.h"
#include "platform/memory/memory_platform.h"
#include "tests/memory/memory_link.h"

namespace memtest {
namespace {

using platform::kMaxDword;

// A driver whose defaults are the opposite of everything the updater needs:
// a field the open forgets to set shows here.
void DriverDefaultsAllWrong() {
    platform::SerialState state;
    state.baudRate = 9600;
    state.byteSize = 7;
    state.parity = 2;
    state.stopBits = 2;
    state.binary = false;
    state.parityCheck = true;
    state.outxCtsFlow = true;
    state.outxDsrFlow = true;
    state.dsrSensitivity = true;
    state.outX = true;
    state.inX = true;
    state.discardNul = true;
    state.dtrControl = 2;  // handshake
    state.rtsControl = 2;
    platform::SerialTimeouts timeouts;
    timeouts.readInterval = 50;
    timeouts.readTotalMultiplier = 7;
    timeouts.readTotalConstant = 500;
    timeouts.writeTotalMultiplier = 0;
    timeouts.writeTotalConstant = 0;
    platform::memory::SetSerialDefaults(state, timeouts);
}

class PortSettings : public MemoryLink, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(PortSettings, EveryFieldOfThePortIsSetForTheExchange) {
    const uint32_t baud = GetParam();
    DriverDefaultsAllWrong();
    ASSERT_EQ(OpenComPort(session.serialHandle, 2, baud), 1);
    const platform::SerialState st = platform::memory::SerialStateNow();
    const platform::SerialTimeouts to = platform::memory::SerialTimeoutsNow();
    struct Field {
        const char* name;
        uint32_t actual;
        uint32_t expected;
    };
    const Field fields[] = {
        {"speed", st.baudRate, baud},
        {"data bits", st.byteSize, 8},
        {"parity: none", st.parity, platform::kNoParity},
        {"stop bits: one", st.stopBits, platform::kOneStopBit},
        {"binary transfer", st.binary, 1},
        {"parity checking", st.parityCheck, 0},
        {"CTS output flow control", st.outxCtsFlow, 0},
        {"DSR output flow control", st.outxDsrFlow, 0},
        {"DSR sensitivity", st.dsrSensitivity, 0},
        {"XON/XOFF output", st.outX, 0},
        {"XON/XOFF input", st.inX, 0},
        {"NUL bytes discarded", st.discardNul, 0},
        {"DTR raised while open", st.dtrControl, platform::kLineControlEnable},
        {"RTS raised while open", st.rtsControl, platform::kLineControlEnable},
        // A read returns as soon as a byte is there, or empty after one
        // poll wait: the header loop sleeps in the driver, not in a spin.
        {"read interval", to.readInterval, kMaxDword},
        {"read total multiplier", to.readTotalMultiplier, kMaxDword},
        {"read total constant", to.readTotalConstant, kSerialPollWaitMs},
        // A write may take 10 ms plus 10 ms a byte.
        {"write total multiplier", to.writeTotalMultiplier, 10},
        {"write total constant", to.writeTotalConstant, 10},
    };
    for (const Field& f : fields) EXPECT_EQ(f.actual, f.expected) << f.name;
}

INSTANTIATE_TEST_SUITE_P(TrialSpeeds, PortSettings, ::testing::Values(38400u, 57600u, 115200u));

// An instrument that hears only on one port at one speed, as one switched
// to another speed by an earlier run does.
struct HiddenInstrument {
    int port;
    uint32_t baud;
};

void PrintTo(const HiddenInstrument& h, std::ostream* os) { *os << "COM" << h.port << " at " << h.baud; }

class ProbeOrder : public MemoryLink, public ::testing::WithParamInterface<HiddenInstrument> {};

TEST_P(ProbeOrder, EachPortIsTriedAtTheThreeSpeedsInTurn) {
    const HiddenInstrument hidden = GetParam();
    policy = [hidden](const Seen& s) {
        Answer a;
        a.silent = s.port != hidden.port || s.baud != hidden.baud;
        return a;
    };
    ASSERT_EQ(SearchComPorts(AllowedDeviceCodes, session, 0), hidden.port);
    // Two tries at every speed that stays silent, one at the one that answers.
    std::vector<std::pair<int, uint32_t>> expected;
    bool found = false;
    for (int port = 1; port <= 8 && !found; ++port) {
        for (uint32_t baud : {38400u, 57600u, 115200u}) {
            found = port == hidden.port && baud == hidden.baud;
            expected.insert(expected.end(), found ? 1 : 2, {port, baud});
            if (found) break;
        }
    }
    std::vector<std::pair<int, uint32_t>> probed;
    for (const Seen& s : seen) {
        EXPECT_EQ(s.code, 0u) << "discovery sends pings only";
        probed.emplace_back(s.port, s.baud);
    }
    EXPECT_EQ(probed, expected);
    // The port stays open at the speed that answered.
    EXPECT_EQ(platform::memory::OpenSerialPort(), hidden.port);
    EXPECT_EQ(platform::memory::SerialStateNow().baudRate, hidden.baud);
}

INSTANTIATE_TEST_SUITE_P(Instruments, ProbeOrder,
                         ::testing::Values(HiddenInstrument{1, 38400}, HiddenInstrument{1, 115200},
                                           HiddenInstrument{3, 57600}, HiddenInstrument{8, 115200}),
                         [](const ::testing::TestParamInfo<HiddenInstrument>& info) {
                             return "Com" + std::to_string(info.param.port) + "At" +
                                    std::to_string(info.param.baud);
                         });

// Opening a Bluetooth port pages its paired device for many seconds, so the
// plain search leaves such ports alone above COM8 and says how to name one;
// COM1 to COM8 are searched whatever their kind, exactly as before. A port
// named with /C is opened all the same.
class BluetoothPorts : public MemoryLink {
protected:
    BluetoothPorts() {
        platform::memory::SetSerialPortKind(5, platform::PortKind::Bluetooth);
        platform::memory::SetSerialPortKind(12, platform::PortKind::Present);
        platform::memory::SetSerialPortKind(14, platform::PortKind::Bluetooth);
        policy = [](const Seen&) {
            Answer a;
            a.silent = true;
            return a;
        };
    }
    std::vector<int> PortsProbed() const {
        std::vector<int> ports;
        for (const Seen& s : seen) {
            if (ports.empty() || ports.back() != s.port) ports.push_back(s.port);
        }
        return ports;
    }
};

TEST_F(BluetoothPorts, ThePlainSearchSkipsThoseAboveCom8AndSaysHowToNameThem) {
    platform::memory::CaptureConsole(true);
    EXPECT_EQ(SearchComPorts(AllowedDeviceCodes, session, 0), 0);
    EXPECT_EQ(PortsProbed(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 12}));
    const std::string console = TakeConsole();
    const std::string failed = "No Device found on any ComPort.                   \n";
    ASSERT_NE(console.find(failed), std::string::npos);
    std::string expected;
    for (int port : {1, 2, 3, 4, 5, 6, 7, 8, 12, 14}) {
        expected += "Com" + std::to_string(port) +
                    (port == 14 ? ": Bluetooth port, not searched (name it with /C14)\n"
                                : ": no answer at 38400, 57600 or 115200 baud\n");
    }
    EXPECT_EQ(console.substr(console.find(failed) + failed.size()), expected);
}

// An instrument paired over Bluetooth as COM5 is found by the plain search,
// after COM1 to COM4 at every speed and before any port above COM8.
TEST_F(BluetoothPorts, OneAmongTheFirstEightIsFound) {
    policy = [](const Seen& s) {
        Answer a;
        a.silent = s.port != 5;
        return a;
    };
    EXPECT_EQ(SearchComPorts(AllowedDeviceCodes, session, 0), 5);
    EXPECT_EQ(PortsProbed(), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(platform::memory::OpenSerialPort(), 5);
}

TEST_F(BluetoothPorts, ANamedOneIsOpened) {
    policy = [](const Seen&) { return Answer{}; };
    EXPECT_EQ(SearchComPorts(AllowedDeviceCodes, session, 14), 14);
    EXPECT_EQ(PortsProbed(), (std::vector<int>{14}));
}

}  // namespace
}  // namespace memtest
