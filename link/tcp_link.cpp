// The TCP transport: an instrument reached over its network interface.
#include "link/session.h"
#include "platform/clock.h"

namespace {

// How long one receive waits for the instrument to send anything.
constexpr uint32_t kReceiveWaitUs = 1500000;

// Each discard round takes up to a whole receive buffer.
constexpr int kMaxDiscardRounds = 16;

bool socketsStarted = false;

// Makes a fresh socket and connects it to peerAddress; a socket that failed
// to connect is closed rather than left behind for every retry.
int ConnectFreshSocket(Tcp_Socket& tcp) {
    tcp.socketHandle = platform::SocketCreateTcp();
    if (tcp.socketHandle == platform::kInvalidSocket) return TCP_NO_SOCKET;
    if (tcp.peerAddress.address == platform::kInaddrNone ||
        platform::SocketConnect(tcp.socketHandle, tcp.peerAddress) != 0) {
        platform::SocketClose(tcp.socketHandle);
        tcp.socketHandle = platform::kInvalidSocket;
        return TCP_CONNECT_FAILED;
    }
    tcp.isConnected = 1;
    tcp.heardSinceConnect = 0;
    NoteLinkOpened();
    return TCP_OK;
}

// recv's answer that the peer has closed (0) or reset the connection.
bool PeerGone(int received) { return received == 0 || (received < 0 && platform::SocketLastErrorIsReset()); }

}  // namespace

int Tcp_Socket::Connect(const char* address, uint16_t port) {
    if (!socketsStarted) {
        if (platform::SocketsStartup() != 0) return TCP_NOTHING;
        socketsStarted = true;
    }
    peerAddress = platform::SockAddrIn{};
    peerAddress.address = platform::InetAddr(address);
    peerAddress.family = platform::kAfInet;
    peerAddress.port = platform::Htons(port);
    return ConnectFreshSocket(*this);
}

int Tcp_Socket::Reconnect() { return ConnectFreshSocket(*this); }

void Tcp_Socket::Drop() {
    if (isConnected == 1) platform::SocketClose(socketHandle);
    // The number may soon belong to another file; never use it again.
    socketHandle = platform::kInvalidSocket;
    isConnected = 0;
}

void Tcp_Socket::DiscardPending() {
    // Bounded: an instrument cannot keep the host here by sending forever.
    for (int round = 0; round < kMaxDiscardRounds; ++round) {
        if (platform::SocketWaitReadable(socketHandle, 0) <= 0) return;
        int got = platform::SocketRecv(socketHandle, rxBuffer, kTcpRxBufferSize);
        // An instrument that restarted since its last reply closed the
        // connection; sending into it would only cost a whole timeout.
        if (PeerGone(got)) Drop();
        if (got <= 0) return;
    }
}

int Tcp_Socket::Receive(int maxBytes) {
    if (isConnected != 1) return TCP_NO_SOCKET;
    if (maxBytes <= 0) return TCP_NOTHING;
    if (maxBytes > kTcpRxBufferSize) maxBytes = kTcpRxBufferSize;
    if (platform::SocketWaitReadable(socketHandle, kReceiveWaitUs) == 0) return TCP_NOTHING;
    int got = platform::SocketRecv(socketHandle, rxBuffer, maxBytes);
    if (PeerGone(got)) {
        // Nothing more can come on this connection; the next send
        // connects again to the same address.
        Drop();
        return TCP_NO_SOCKET;
    }
    if (got < 0) return TCP_NOTHING;
    lastHeardTick = platform::TickCount();
    heardSinceConnect = 1;
    return got;
}

bool Tcp_Socket::HeardJustNow() const {
    return heardSinceConnect == 1 && platform::TickCount() - lastHeardTick < kIdleGapWorthCheckingMs;
}
