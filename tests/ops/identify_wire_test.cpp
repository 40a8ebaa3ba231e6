// WhoAreYou over the wire: the request, the reply text, a failed exchange.
#include <gtest/gtest.h>

#include <string>

#include "link/packet.h"
#include "ops/identify.h"
#include "tests/ops/wire_fixture.h"

namespace {

using opswire::Bytes;
using opswire::WirePacket;

// These tests open the link with the flag false, and pass false to Exchange and Reply as well.
class WhoAreYouWire : public opswire::WireTest {
protected:
    void SetUp() override { OpenLink(false); }
    // A handler that answers every request with status 0 and the text's bytes as payload, with no
    // NUL added.
    static rawpeer::PeerResponder::Handler Answer(const std::string& text) {
        return [text](const WirePacket& r) { return opswire::Reply(r, false, 0, Bytes(text.begin(), text.end())); };
    }
};

TEST_F(WhoAreYouWire, AsksOnceAndReadsTheReplyText) {
    const std::string text =
        "Model = K70QSA\r\nBoot Loader = 2.01\r\nMicro App Version = 16.2.10.1\r\nFLASH ID = 0089/8891\r\n";
    auto requests = Exchange(false, Answer(text), [&] { EXPECT_EQ(WhoAreYou(session), 1); });
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].command(), CMD_WHO_ARE_YOU);
    EXPECT_EQ(requests[0].length, 0);
    EXPECT_STREQ(session.model, "K70QSA");
    EXPECT_EQ(session.appVersion, 0x10020A01u);
    EXPECT_EQ(session.flashBlocks, 32);
}

// A refused request is sent three times. The text fields are cleared and lastError takes the
// transmit error, while the version, block count and MAC address keep their old values.
TEST_F(WhoAreYouWire, FailedExchangeClearsTheTextsButKeepsTheRest) {
    std::snprintf(session.model, sizeof session.model, "old");
    std::snprintf(session.flashId, sizeof session.flashId, "0089/8893");
    std::snprintf(session.macAddress, sizeof session.macAddress, "mac");
    session.appVersion = 0x01020304;
    session.flashBlocks = 16;
    auto refuse = [](const WirePacket& r) { return opswire::Reply(r, false, opswire::kStatusCommandError); };
    auto requests = Exchange(false, refuse, [&] { EXPECT_EQ(WhoAreYou(session), 0); });
    EXPECT_EQ(requests.size(), 3u);
    EXPECT_STREQ(session.model, "");
    EXPECT_STREQ(session.flashId, "");
    EXPECT_STREQ(session.lastError, "Transmit:Command Error");
    EXPECT_EQ(session.appVersion, 0x01020304u);
    EXPECT_EQ(session.flashBlocks, 16);
    EXPECT_STREQ(session.macAddress, "mac");
}

// A reply that fills the payload area has no terminating NUL of its own.
TEST_F(WhoAreYouWire, FullSizeReplyIsReadWithinItsLength) {
    // "Model = Edge" is 12 characters, so CR LF at 12 and 13 ends the model value. The 'x' filler
    // then runs to the payload's last byte with no key in it.
    std::string text = "Model = Edge";
    text.resize(kMaxPayload, 'x');
    text[12] = '\r';
    text[13] = '\n';
    Exchange(false, Answer(text), [&] { EXPECT_EQ(WhoAreYou(session), 1); });
    EXPECT_STREQ(session.model, "Edge");
    EXPECT_STREQ(session.opName, "");
}

}  // namespace
