// The search over COM1 to COM8 sends and prints exactly what it always has,
// byte for byte, even when the PC also has an instrument on a higher port:
// a silent COM1, a missing COM2 and the instrument on COM3.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "link/session.h"
#include "ops/discovery.h"
#include "tests/ops/wire_fixture.h"

namespace {

using opswire::Bytes;
using opswire::WirePacket;

std::string Hex(const Bytes& bytes) {
    std::string text;
    char pair[3];
    for (uint8_t b : bytes) {
        std::snprintf(pair, sizeof pair, "%02X", b);
        text += pair;
    }
    return text;
}

// The ping as the updater has always sent it, in the big-endian order it
// assumes until an instrument has answered (recorded from the search as it
// was before the higher ports).
constexpr char kPingHeader[] = "7E7E5F3D04030201FFFFFDDD0000000000000000800100000000000000000000";

TEST(ClassicSearch, SendsAndPrintsWhatItAlwaysHas) {
    rawpeer::PtyPeer com1, com3, com12;
    std::vector<WirePacket> silent, found, high;
    std::string console;
    int port = 0;
    {
        opswire::PortEnvironment env({{1, com1.slavePath()}, {3, com3.slavePath()}, {12, com12.slavePath()}});
        auto answer = [](const WirePacket& r) { return opswire::Reply(r, true); };
        rawpeer::PeerResponder quiet(com1.fd(), true, [](const WirePacket&) { return Bytes{}; });
        rawpeer::PeerResponder instrument(com3.fd(), true, answer);
        rawpeer::PeerResponder other(com12.fd(), true, answer);
        auto session = std::make_unique<DeviceSession>();
        opswire::CapturedOutput output;
        port = SearchComPorts(AllowedDeviceCodes, *session, 0);
        console = output.Take();
        silent = quiet.Finish();
        found = instrument.Finish();
        high = other.Finish();
    }
    EXPECT_EQ(port, 3);
    EXPECT_EQ(console,
              "Looking for Device on Com1 . . .             \r"
              "Looking for Device on Com2 . . .             \r"
              "Looking for Device on Com3 . . .             \r"
              "Device Found on Com3 . . .             \r"
              "Allowed Device found on Com3.                   \n");
    ASSERT_EQ(silent.size(), 6u);  // three speeds, two tries each
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(high.empty());
    for (const WirePacket& ping : silent) EXPECT_EQ(Hex(ping.header) + Hex(ping.payload), kPingHeader);
    EXPECT_EQ(Hex(found[0].header) + Hex(found[0].payload), kPingHeader);
}

}  // namespace
