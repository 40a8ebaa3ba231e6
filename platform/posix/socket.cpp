// Stream sockets on POSIX with the Winsock results the link expects.
#include "platform/socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {
// errno of the last failed receive or send, as WSAGetLastError would keep it.
int lastSocketError = 0;
constexpr uint32_t kMicrosPerMs = 1000;
}  // namespace

int SocketsStartup() { return 0; }

void SocketsCleanup() {}

SocketHandle SocketCreateTcp() {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    // cppcheck-suppress resourceLeak ; the socket is handed to the caller as its handle
    return s < 0 ? kInvalidSocket : s;
}

uint32_t InetAddr(const char* text) {
    if (!text) return kInaddrNone;
    return inet_addr(text);
}

uint16_t Htons(uint16_t value) { return htons(value); }

int SocketConnect(SocketHandle s, const SockAddrIn& address) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = address.port;
    a.sin_addr.s_addr = address.address;
    for (;;) {
        if (connect(static_cast<int>(s), reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) return 0;
        if (errno != EINTR) return -1;
    }
}

int SocketWaitReadable(SocketHandle s, uint32_t microseconds) {
    if (s < 0) return -1;
    pollfd p{static_cast<int>(s), POLLIN, 0};
    // Round up so that a wait of a few microseconds still waits.
    int ms = static_cast<int>((microseconds + kMicrosPerMs - 1) / kMicrosPerMs);
    int r = poll(&p, 1, ms);
    return r < 0 ? -1 : r;
}

int SocketRecv(SocketHandle s, void* buffer, int maxBytes) {
    if (maxBytes < 0) maxBytes = 0;
    ssize_t r = recv(static_cast<int>(s), buffer, static_cast<size_t>(maxBytes), 0);
    if (r < 0) lastSocketError = errno;
    return static_cast<int>(r);
}

int SocketSend(SocketHandle s, const void* data, int length) {
    if (length < 0) return -1;
    ssize_t r = send(static_cast<int>(s), data, static_cast<size_t>(length), MSG_NOSIGNAL);
    if (r < 0) lastSocketError = errno;
    return static_cast<int>(r);
}

bool SocketLastErrorIsReset() { return lastSocketError == ECONNRESET; }

void SocketClose(SocketHandle s) {
    if (s >= 0) close(static_cast<int>(s));
}

}  // namespace platform
