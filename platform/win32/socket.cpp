// The TCP link's socket calls on Windows Sockets. The instrument's network
// interface was specified against Winsock 1.1, so that is the version asked
// for; nothing newer is used.
#include "platform/socket.h"

#include <winsock2.h>

namespace platform {
namespace {

constexpr WORD kWinsockVersion = MAKEWORD(1, 1);
constexpr uint32_t kMicrosecondsPerSecond = 1000000;

bool socketsStarted = false;

SOCKET AsSocket(SocketHandle s) { return static_cast<SOCKET>(s); }

}  // namespace

// Safe to call before every connect: only the first call starts the layer.
int SocketsStartup() {
    if (socketsStarted) return 0;
    WSADATA data;
    int result = WSAStartup(kWinsockVersion, &data);
    if (result != 0) return result;
    if (data.wVersion != kWinsockVersion) {
        WSACleanup();
        return -1;
    }
    socketsStarted = true;
    return 0;
}

void SocketsCleanup() {
    if (!socketsStarted) return;
    WSACleanup();
    socketsStarted = false;
}

SocketHandle SocketCreateTcp() {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return kInvalidSocket;
    return static_cast<SocketHandle>(s);
}

uint32_t InetAddr(const char* text) {
    if (text == nullptr) return kInaddrNone;
    return inet_addr(text);
}

uint16_t Htons(uint16_t value) { return htons(value); }

int SocketConnect(SocketHandle s, const SockAddrIn& address) {
    sockaddr_in peer = {};
    peer.sin_family = static_cast<decltype(peer.sin_family)>(address.family);
    peer.sin_port = address.port;
    peer.sin_addr.s_addr = address.address;
    if (connect(AsSocket(s), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        return -1;
    }
    return 0;
}

// Readable means data waits or the connection has ended: a connection the
// instrument closed while idle is readable with nothing to read, and the
// probe before a send after an idle gap must see it, or the request goes
// into the dead connection and costs a try (the only one of a format or a
// reset). A count of the waiting bytes (ioctlsocket FIONREAD) is cheaper
// under wine but reads 0 for a closed connection, so every probe and wait
// is select; the exchange makes the probe only where it can find something.
int SocketWaitReadable(SocketHandle s, uint32_t microseconds) {
    fd_set readSet;
    FD_ZERO(&readSet);
    FD_SET(AsSocket(s), &readSet);
    timeval limit;
    limit.tv_sec = static_cast<long>(microseconds / kMicrosecondsPerSecond);
    limit.tv_usec = static_cast<long>(microseconds % kMicrosecondsPerSecond);
    // The first argument is ignored by Winsock.
    return select(0, &readSet, nullptr, nullptr, &limit);
}

int SocketRecv(SocketHandle s, void* buffer, int maxBytes) {
    if (maxBytes < 0) return -1;
    int got = recv(AsSocket(s), static_cast<char*>(buffer), maxBytes, 0);
    return got == SOCKET_ERROR ? -1 : got;
}

// Windows has no SIGPIPE: a send on a dropped connection just fails.
int SocketSend(SocketHandle s, const void* data, int length) {
    if (length < 0) return -1;
    int sent = send(AsSocket(s), static_cast<const char*>(data), length, 0);
    return sent == SOCKET_ERROR ? -1 : sent;
}

bool SocketLastErrorIsReset() { return WSAGetLastError() == WSAECONNRESET; }

void SocketClose(SocketHandle s) {
    if (s != kInvalidSocket) closesocket(AsSocket(s));
}

}  // namespace platform
