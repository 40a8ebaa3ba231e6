#pragma once
// A session on COM1, which is a pty whose far end the test plays as the
// instrument. Every QSA_COM<n> is set, so no real serial port is touched.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "link/session.h"
#include "tests/support/raw_peer.h"

namespace opswire {

using rawpeer::Bytes;
using rawpeer::WirePacket;

inline constexpr uint32_t kQsaStatusWord = 0x00010004;  // device code 1, in its application
inline constexpr uint32_t kStatusCommandError = 5;

// A reply to request with the given status (0 = done) and payload.
Bytes Reply(const WirePacket& request, bool bigEndian, uint32_t status = 0, Bytes payload = {},
            uint32_t statusWord = kQsaStatusWord);

// Points QSA_COM<n> at the given paths; ports not named (COM1 to COM8, and
// every USB adapter of the machine) do not exist.
class PortEnvironment {
public:
    explicit PortEnvironment(const std::map<int, std::string>& ports);

private:
    std::vector<std::unique_ptr<rawpeer::ScopedEnv>> vars_;
};

// Console output of a block, status lines and log lines alike.
class CapturedOutput {
public:
    CapturedOutput();
    ~CapturedOutput();
    std::string Take();

private:
    bool taken_ = false;
};

class WireTest : public ::testing::Test {
protected:
    WireTest();
    // Opens COM1 and sets the byte order the instrument uses.
    void OpenLink(bool bigEndian);
    // Runs the operation while the pty end answers with handler; returns
    // every request it saw.
    std::vector<WirePacket> Exchange(bool bigEndian, rawpeer::PeerResponder::Handler handler,
                                     const std::function<void()>& operation);
    // A handler that acknowledges every request.
    static rawpeer::PeerResponder::Handler AckAll(bool bigEndian);

    rawpeer::PtyPeer peer;
    PortEnvironment ports;
    std::unique_ptr<DeviceSession> owner = std::make_unique<DeviceSession>();
    DeviceSession& session = *owner;
};

// The words of a request payload, in the order they travel.
uint32_t PayloadWord(const WirePacket& request, size_t offset, bool bigEndian);

}  // namespace opswire
