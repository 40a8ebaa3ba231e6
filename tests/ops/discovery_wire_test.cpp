// Finding the instrument on the COM ports, which are ptys or absent here.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>

#include "link/packet.h"
#include "link/serial_link.h"
#include "ops/discovery.h"
#include "tests/ops/wire_fixture.h"

namespace {

using opswire::Bytes;
using opswire::WirePacket;

// An instrument that answers pings with the given device code after
// ignoring the first `silentPings` of them.
rawpeer::PeerResponder::Handler Instrument(uint32_t deviceCode, bool bigEndian, int silentPings = 0) {
    // The count sits behind a shared_ptr so the non-mutable lambda can change it, and so every
    // copy of the handler shares one count.
    auto seen = std::make_shared<int>(0);
    return [=](const WirePacket& r) {
        if ((*seen)++ < silentPings) {
            return Bytes{};
        }
        return opswire::Reply(r, bigEndian, 0, {}, deviceCode | 0x4);
    };
}

// The com3 pty is the instrument's end for whichever COM number a test maps it to, such as 3 or
// 12. The session is held on the heap and used through the reference.
class Discovery : public ::testing::Test {
protected:
    rawpeer::PtyPeer com3;
    std::unique_ptr<DeviceSession> owner = std::make_unique<DeviceSession>();
    DeviceSession& session = *owner;
    // Two accepted codes followed by zeros; the allowed-code test at the end shows that a list
    // stops at its first zero.
    const uint32_t twoCodes[4] = {kCodeQsa, kCodeDoro, 0, 0};

    // Maps COM numbers to pty paths only while SearchComPorts runs, answers on the com3 pty with
    // the handler, and hands back the pings it saw together with the port found (0 for none).
    int Search(const std::map<int, std::string>& ports, rawpeer::PeerResponder::Handler handler, int forced,
               std::vector<WirePacket>& requests, const uint32_t* codes) {
        opswire::PortEnvironment env(ports);
        rawpeer::PeerResponder responder(com3.fd(), true, std::move(handler));
        int port = SearchComPorts(codes, session, forced);
        requests = responder.Finish();
        return port;
    }
};

// The first ping at the first speed is answered little-endian, so swapBytes stays 0, the port
// stays open and connected, and the search stops before Com4 is announced.
TEST_F(Discovery, FindsTheInstrumentAtTheFirstSpeedAndKeepsThePortOpen) {
    std::vector<WirePacket> requests;
    opswire::CapturedOutput output;
    int port = Search({{3, com3.slavePath()}}, Instrument(kCodeQsa, false), 0, requests, twoCodes);
    std::string text = output.Take();
    EXPECT_EQ(port, 3);
    ASSERT_EQ(requests.size(), 1u);  // 57600 and 115200 are not tried
    EXPECT_EQ(requests[0].command(), CMD_PING);
    EXPECT_NE(session.serialHandle, platform::kInvalidSerial);
    EXPECT_EQ(session.connected, 1);
    EXPECT_EQ(session.linkIsTcp, 0);
    EXPECT_EQ(session.swapBytes, 0);  // the instrument answered little-endian
    EXPECT_NE(text.find("Looking for Device on Com1 . . .             \r"), std::string::npos) << text;
    EXPECT_NE(text.find("Device Found on Com3 . . .             \r"), std::string::npos);
    EXPECT_NE(text.find("Allowed Device found on Com3.                   \n"), std::string::npos);
    EXPECT_EQ(text.find("Looking for Device on Com4"), std::string::npos);
}

// Four unanswered pings are two speeds times two tries; the fifth ping, the first at the third
// speed, is answered.
TEST_F(Discovery, InstrumentAlreadySwitchedToTheLastSpeedIsFoundThere) {
    std::vector<WirePacket> requests;
    // two speeds with two tries each go unanswered
    int port = Search({{3, com3.slavePath()}}, Instrument(kCodeDoro, true, 4), 3, requests, twoCodes);
    EXPECT_EQ(port, 3);
    EXPECT_EQ(requests.size(), 5u);
    EXPECT_EQ(session.deviceCode, kCodeDoro);
}

// With COM3 forced, only COM3 is pinged: six pings and then it is closed. The instrument on COM1
// never sees a request, yet all eight classic ports are still announced.
TEST_F(Discovery, ForcedPortIsTheOnlyOneOpenedButEveryPortIsAnnounced) {
    rawpeer::PtyPeer com1;
    rawpeer::PeerResponder other(com1.fd(), true, Instrument(kCodeQsa, true));
    std::vector<WirePacket> requests;
    opswire::CapturedOutput output;
    auto silent = [](const WirePacket&) { return Bytes{}; };
    int port = Search({{1, com1.slavePath()}, {3, com3.slavePath()}}, silent, 3, requests, twoCodes);
    std::string text = output.Take();
    EXPECT_EQ(port, 0);
    EXPECT_EQ(requests.size(), 6u);  // three speeds, two tries each
    EXPECT_TRUE(other.Finish().empty());
    for (int n = 1; n <= 8; ++n) {
        EXPECT_NE(text.find("Looking for Device on Com" + std::to_string(n) + " . . .             \r"),
                  std::string::npos)
            << n;
    }
    EXPECT_EQ(session.serialHandle, platform::kInvalidSerial);
}

// The port is opened before the search, then a forced number past kHighestComPort is given. No
// ping is sent, and the search still leaves the handle invalid.
TEST_F(Discovery, ForcedPortOutsideTheRangeFindsNothingAndLeavesNoPortOpen) {
    std::vector<WirePacket> requests;
    opswire::CapturedOutput output;
    {  // a port left open from before the search
        opswire::PortEnvironment env({{3, com3.slavePath()}});
        ASSERT_EQ(OpenComPort(session.serialHandle, 3, 38400), 1);
    }
    int port = Search({{3, com3.slavePath()}}, Instrument(kCodeQsa, true), kHighestComPort + 1, requests, twoCodes);
    EXPECT_EQ(port, 0);
    EXPECT_TRUE(requests.empty());
    EXPECT_EQ(session.serialHandle, platform::kInvalidSerial);
    EXPECT_NE(output.Take().find("No Device found on any ComPort.                   \n"), std::string::npos);
}

// A USB adapter gets a number above COM8: the plain search reaches it after
// the classic eight, in the same way, and a forced search goes straight to it.
TEST_F(Discovery, PortAboveEightIsSearchedAfterTheClassicEight) {
    // The silent COM2 gets all six pings before the search reaches COM12. COM9 is not announced
    // because it is absent from the map, while the classic eight are announced whether they exist
    // or not.
    rawpeer::PtyPeer com2;
    rawpeer::PeerResponder quiet(com2.fd(), true, [](const WirePacket&) { return Bytes{}; });
    std::vector<WirePacket> requests;
    opswire::CapturedOutput output;
    int port = Search({{2, com2.slavePath()}, {12, com3.slavePath()}}, Instrument(kCodeQsa, true), 0, requests,
                      twoCodes);
    std::string text = output.Take();
    EXPECT_EQ(port, 12);
    EXPECT_EQ(requests.size(), 1u);
    EXPECT_EQ(quiet.Finish().size(), 6u);  // COM2 first, at all three speeds
    EXPECT_EQ(session.connected, 1);
    const size_t com8 = text.find("Looking for Device on Com8 . . .             \r");
    const size_t com12 = text.find("Looking for Device on Com12 . . .             \r");
    ASSERT_NE(com8, std::string::npos) << text;
    ASSERT_NE(com12, std::string::npos) << text;
    EXPECT_LT(com8, com12);
    EXPECT_EQ(text.find("Looking for Device on Com9"), std::string::npos) << "COM9 does not exist";
    EXPECT_NE(text.find("Allowed Device found on Com12.                   \n"), std::string::npos);
}

// The little-endian instrument ignores two pings, so its third ping, the first try at the second
// speed, finds it. COM1 is never opened.
TEST_F(Discovery, ForcedPortAboveEightIsTheOnlyOneOpened) {
    rawpeer::PtyPeer com1;
    rawpeer::PeerResponder other(com1.fd(), true, Instrument(kCodeQsa, true));
    std::vector<WirePacket> requests;
    int port = Search({{1, com1.slavePath()}, {12, com3.slavePath()}}, Instrument(kCodeQsa, false, 2), 12, requests,
                      twoCodes);
    EXPECT_EQ(port, 12);
    EXPECT_EQ(requests.size(), 3u);  // found at the second speed
    EXPECT_TRUE(other.Finish().empty());
}

// What a failed search tells the technician: one line per port that exists,
// after the failure line and in port order.
struct DiagnosisCase {
    const char* name;
    // The state of COM3 in the case: opened by another holder, silent, answering with deviceCode,
    // or absent from the port map.
    enum Port { Held, Silent, Answers, Missing } com3;
    uint32_t deviceCode;  // for Answers
    int forced;
    const char* lines;
};

class Diagnosis : public Discovery, public ::testing::WithParamInterface<DiagnosisCase> {};

// For the Held case, a second opener takes COM3 while the map is in place, and is closed only
// after the search so it holds the port throughout.
TEST_P(Diagnosis, EachPortThatExistsSaysWhatHappened) {
    const DiagnosisCase& c = GetParam();
    std::map<int, std::string> ports;
    if (c.com3 != DiagnosisCase::Missing) ports[3] = com3.slavePath();
    std::vector<WirePacket> requests;
    platform::SerialHandle holder = platform::kInvalidSerial;
    if (c.com3 == DiagnosisCase::Held) {
        opswire::PortEnvironment env(ports);
        holder = platform::SerialOpen(3);  // a second opener, as a terminal program would be
        ASSERT_NE(holder, platform::kInvalidSerial);
    }
    auto handler = c.com3 == DiagnosisCase::Answers ? Instrument(c.deviceCode, true)
                                                    : [](const WirePacket&) { return Bytes{}; };
    opswire::CapturedOutput output;
    int port = Search(ports, handler, c.forced, requests, twoCodes);
    std::string text = output.Take();
    platform::SerialClose(holder);
    EXPECT_EQ(port, 0);
    const std::string failed = "No Device found on any ComPort.                   \n";
    const size_t at = text.find(failed);
    ASSERT_NE(at, std::string::npos) << text;
    // Everything after the failure line must match the case's lines exactly, so extra or missing
    // lines also fail.
    EXPECT_EQ(text.substr(at + failed.size()), c.lines);
}

// A missing COM3 reports that there is no serial port when searching freely. When COM3 is forced,
// it reports the open error text instead.
INSTANTIATE_TEST_SUITE_P(
    Ports, Diagnosis,
    ::testing::Values(
        DiagnosisCase{"Held", DiagnosisCase::Held, 0, 0, "Com3: in use by another program\n"},
        DiagnosisCase{"Silent", DiagnosisCase::Silent, 0, 0, "Com3: no answer at 38400, 57600 or 115200 baud\n"},
        DiagnosisCase{"VoduWithoutR", DiagnosisCase::Answers, kCodeVodu, 0,
                      "Com3: device code 0x00060000 is not an accepted model (a VODu: run with /R to convert it)\n"},
        DiagnosisCase{"OtherCode", DiagnosisCase::Answers, 0x00020000u, 0,
                      "Com3: device code 0x00020000 is not an accepted model\n"},
        DiagnosisCase{"NoPortAtAll", DiagnosisCase::Missing, 0, 0, "No serial port found on this PC\n"},
        DiagnosisCase{"ForcedSilent", DiagnosisCase::Silent, 0, 3, "Com3: no answer at 38400, 57600 or 115200 baud\n"},
        DiagnosisCase{"ForcedMissing", DiagnosisCase::Missing, 0, 3,
                      "Com3: could not be opened (No such file or directory)\n"}),
    [](const ::testing::TestParamInfo<DiagnosisCase>& info) { return std::string(info.param.name); });

struct CodeCase {
    uint32_t deviceCode;
    bool withVodu;
    bool accepted;
};

class DeviceCodes : public Discovery, public ::testing::WithParamInterface<CodeCase> {};

// The allowed list is copied so that inserting the VODu code, as /R does, leaves
// AllowedDeviceCodes itself unchanged for the other tests.
TEST_P(DeviceCodes, OnlyListedCodesAreAccepted) {
    const CodeCase& c = GetParam();
    uint32_t codes[kAllowedCodeSlots] = {AllowedDeviceCodes[0], AllowedDeviceCodes[1], AllowedDeviceCodes[2],
                                         AllowedDeviceCodes[3]};
    if (c.withVodu) {
        codes[kVoduSlot] = kCodeVodu;  // what /R does to the list
    }
    std::vector<WirePacket> requests;
    opswire::CapturedOutput output;
    int port = Search({{3, com3.slavePath()}}, Instrument(c.deviceCode, true), 0, requests, codes);
    std::string text = output.Take();
    if (c.accepted) {
        EXPECT_EQ(port, 3);
        EXPECT_EQ(requests.size(), 1u);
    } else {
        EXPECT_EQ(port, 0);
        // A code that is not allowed gets one ping per speed, three in all, unlike a silent port
        // which gets two tries at each speed.
        EXPECT_EQ(requests.size(), 3u);  // refused at every speed
        EXPECT_NE(text.find("Device Found on Com3 Is Not An Allowed Device             \r"), std::string::npos);
        EXPECT_EQ(session.serialHandle, platform::kInvalidSerial);
    }
}

INSTANTIATE_TEST_SUITE_P(Codes, DeviceCodes,
                         ::testing::Values(CodeCase{kCodeQsa, false, true}, CodeCase{kCodeDoro, false, true},
                                           CodeCase{kCodeVodu, false, false}, CodeCase{kCodeVodu, true, true},
                                           CodeCase{0x00020000u, true, false}));

// The allowed list starts without the VODu and its slots after the two codes are zero. In gap, the
// zero at index 1 ends the list, so the VODu after it is refused, and zero itself is never
// allowed.
TEST(AllowedCodes, StartWithoutTheVoduAndStopAtTheFirstZero) {
    EXPECT_EQ(AllowedDeviceCodes[0], kCodeQsa);
    EXPECT_EQ(AllowedDeviceCodes[1], kCodeDoro);
    EXPECT_EQ(AllowedDeviceCodes[kVoduSlot], 0u);
    EXPECT_EQ(AllowedDeviceCodes[3], 0u);
    const uint32_t gap[] = {kCodeQsa, 0, kCodeVodu, 0};
    EXPECT_FALSE(IsAllowedDevice(gap, kCodeVodu));
    EXPECT_FALSE(IsAllowedDevice(gap, 0));
    EXPECT_TRUE(IsAllowedDevice(gap, kCodeQsa));
}

}  // namespace
