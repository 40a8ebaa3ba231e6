/*
 * Lets a test play the instrument on a pty. WireTest points QSA_COM1 at the peer's slave side, and
 * OpenLink opens that port on the session. Exchange then runs an operation while a PeerResponder
 * on the peer's descriptor answers each request through the handler, and returns the requests it
 * saw.
 */
#include "tests/ops/wire_fixture.h"

#include "link/serial_link.h"
#include "tests/support/scratch_folder.h"

namespace opswire {

namespace {

constexpr uint32_t kReplyFlag = 0x100;
constexpr uint32_t kTestBaud = 115200;

[[maybe_unused]] ::testing::Environment* const logFolder =
    ::testing::AddGlobalTestEnvironment(new testsupport::LogFolder("qsa_ops_"));

}  // namespace

Bytes Reply(const WirePacket& request, bool bigEndian, uint32_t status, Bytes payload, uint32_t statusWord) {
    rawpeer::ReplySpec setup;
    // Keeps the request's upper 16 bits and sets the reply flag and the status below them: request
    // 0x00230001 with status 5 gives 0x00230105.
    setup.commandWord = (request.commandWord & 0xFFFF0000u) | kReplyFlag | status;
    setup.statusWord = statusWord;
    setup.payload = std::move(payload);
    setup.bigEndian = bigEndian;
    return rawpeer::BuildReply(setup);
}

PortEnvironment::PortEnvironment(const std::map<int, std::string>& ports) {
    for (int n = 1; n <= 8; ++n) {
        auto it = ports.find(n);
        // COM1 to COM8 are all set, the unnamed ones to an empty value, rather than left as the
        // surrounding environment had them.
        std::string value = it != ports.end() ? it->second : std::string();
        vars_.push_back(std::make_unique<rawpeer::ScopedEnv>(("QSA_COM" + std::to_string(n)).c_str(), value));
    }
    for (const auto& [n, path] : ports) {
        if (n > 8) vars_.push_back(std::make_unique<rawpeer::ScopedEnv>(("QSA_COM" + std::to_string(n)).c_str(), path));
    }
    // No USB adapter of the machine becomes one of the higher ports.
    vars_.push_back(std::make_unique<rawpeer::ScopedEnv>("QSA_DEV_DIR", std::string()));
}

CapturedOutput::CapturedOutput() { ::testing::internal::CaptureStdout(); }

CapturedOutput::~CapturedOutput() {
    // Ends a capture that Take never collected, so the next test can start its own.
    if (!taken_) {
        ::testing::internal::GetCapturedStdout();
    }
}

std::string CapturedOutput::Take() {
    taken_ = true;
    // Flushes buffered stdout so everything written reaches the capture before it is read.
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

// Needs peer to be constructed before ports, which their order of declaration in the class
// provides.
WireTest::WireTest() : ports({{1, peer.slavePath()}}) {}

void WireTest::OpenLink(bool bigEndian) {
    ASSERT_TRUE(peer.ok());
    ASSERT_EQ(OpenComPort(session.serialHandle, 1, kTestBaud), 1);
    session.swapBytes = bigEndian ? 1 : 0;
    session.linkIsTcp = 0;
}

std::vector<WirePacket> WireTest::Exchange(bool bigEndian, rawpeer::PeerResponder::Handler handler,
                                           const std::function<void()>& operation) {
    rawpeer::PeerResponder responder(peer.fd(), bigEndian, std::move(handler));
    operation();
    return responder.Finish();
}

rawpeer::PeerResponder::Handler WireTest::AckAll(bool bigEndian) {
    return [bigEndian](const WirePacket& request) { return Reply(request, bigEndian); };
}

uint32_t PayloadWord(const WirePacket& request, size_t offset, bool bigEndian) {
    if (request.payload.size() < offset + 4) {
        ADD_FAILURE() << "payload too short for a word at " << offset;
        return 0;
    }
    return rawpeer::GetWord(request.payload.data() + offset, bigEndian);
}

}  // namespace opswire
