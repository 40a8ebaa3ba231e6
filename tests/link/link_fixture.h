#pragma once
// A DeviceSession linked to a raw peer over a pty (as COM1) or over a
// loopback TCP connection, and helpers to run one exchange against replies
// the test writes byte by byte.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "link/exchange.h"
#include "link/serial_link.h"
#include "link/session.h"
#include "tests/support/raw_peer.h"

using rawpeer::Bytes;
using rawpeer::ReplySpec;
using rawpeer::WirePacket;

enum class Transport { Serial, Tcp };
std::string TransportName(const ::testing::TestParamInfo<Transport>& info);

// A successful reply to a request of the given command, as the instrument
// sends it: a reply names the command it answers.
ReplySpec DoneReply(uint32_t code, uint32_t statusWord = 0x00010004, Bytes payload = {});
// The characters of text, without its NUL.
Bytes Text(const char* text);

// Milliseconds taken by f.
template <typename F>
long long MsTaken(F&& f) {
    auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

class LinkFixture : public ::testing::Test {
protected:
    void Open(Transport transport);
    DeviceSession& s() { return *session_; }
    int peerFd() const { return transport_ == Transport::Tcp ? tcp_.fd() : pty_.fd(); }
    bool isTcp() const { return transport_ == Transport::Tcp; }

    // Runs Transmit with a peer that answers the n-th request with
    // replies[n] (nothing once they run out); keeps the requests it saw.
    int TransmitAgainst(std::vector<Bytes> replies, uint32_t timeoutMs, unsigned tries);
    // A reply in the order the session currently uses.
    Bytes Reply(ReplySpec setup) const;

    std::unique_ptr<DeviceSession> session_ = std::make_unique<DeviceSession>();
    rawpeer::PtyPeer pty_;
    rawpeer::TcpPeer tcp_;
    std::unique_ptr<rawpeer::ScopedEnv> com1_;
    Transport transport_ = Transport::Serial;
    std::vector<WirePacket> requests_;
};

class SerialFixture : public LinkFixture {
protected:
    void SetUp() override { Open(Transport::Serial); }
};

class TcpFixture : public LinkFixture {
protected:
    void SetUp() override { Open(Transport::Tcp); }
};

class BothLinks : public LinkFixture, public ::testing::WithParamInterface<Transport> {
protected:
    void SetUp() override { Open(GetParam()); }
};
