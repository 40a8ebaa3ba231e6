/*
 * Supplies the pieces the link tests build on. DoneReply and Text describe a reply, and Reply
 * encodes it in the byte order the session currently uses. Open links the session to a pty peer
 * (as COM1) or to a loopback TCP peer. TransmitAgainst runs one Transmit while the peer answers
 * each request it reads with the next prepared reply. Open must run first, since peerFd and the
 * session's link both depend on the transport it sets.
 */
#include "tests/link/link_fixture.h"

#include <cstring>

#include "tests/support/scratch_folder.h"

namespace {
// The updater's log lands in the working folder: keep it out of the build tree.
[[maybe_unused]] ::testing::Environment* const logFolder =
    ::testing::AddGlobalTestEnvironment(new testsupport::LogFolder("qsa_link_"));
constexpr uint32_t kLinkBaud = 115200;
constexpr int kAcceptWaitMs = 2000;
}  // namespace

ReplySpec DoneReply(uint32_t code, uint32_t statusWord, Bytes payload) {
    ReplySpec setup;
    setup.commandWord = CommandWord(code) | kReplyFlag;
    setup.statusWord = statusWord;
    setup.payload = std::move(payload);
    return setup;
}

Bytes Text(const char* text) { return Bytes(text, text + std::strlen(text)); }

std::string TransportName(const ::testing::TestParamInfo<Transport>& info) {
    return info.param == Transport::Tcp ? "Tcp" : "Serial";
}

void LinkFixture::Open(Transport transport) {
    transport_ = transport;
    if (transport == Transport::Serial) {
        ASSERT_TRUE(pty_.ok());
        com1_ = std::make_unique<rawpeer::ScopedEnv>("QSA_COM1", pty_.slavePath());
        ASSERT_EQ(1, OpenComPort(s().serialHandle, 1, kLinkBaud));
        s().linkIsTcp = 0;
    } else {
        ASSERT_TRUE(tcp_.ok());
        ASSERT_EQ(TCP_OK, s().TcpLink.Connect("127.0.0.1", tcp_.port()));
        ASSERT_TRUE(tcp_.Accept(kAcceptWaitMs));
        s().linkIsTcp = 1;
    }
}

Bytes LinkFixture::Reply(ReplySpec setup) const {
    // Any order the caller set is overwritten: swapBytes of 1 gives a big-endian reply, anything
    // else a little-endian one.
    setup.bigEndian = session_->swapBytes == 1;
    return rawpeer::BuildReply(setup);
}

int LinkFixture::TransmitAgainst(std::vector<Bytes> replies, uint32_t timeoutMs, unsigned tries) {
    size_t next = 0;
    // next is shared by reference, so the n-th request read gets replies[n]. An empty entry, as in
    // {{}, reply}, leaves that try unanswered, and so does running out.
    rawpeer::PeerResponder responder(peerFd(), s().swapBytes == 1, [&](const WirePacket&) {
        return next < replies.size() ? replies[next++] : Bytes{};
    });
    int result = Transmit(s(), timeoutMs, tries);
    // Finish is called only after Transmit returns, so requests_ counts every try that reached the
    // peer, retries included.
    requests_ = responder.Finish();
    return result;
}
