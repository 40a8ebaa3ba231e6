#pragma once
// The stream-socket calls the TCP link makes (Winsock 1.1 on Windows, BSD
// sockets elsewhere). Results follow the Winsock conventions.
#include <cstdint>

namespace platform {

using SocketHandle = std::intptr_t;
inline constexpr SocketHandle kInvalidSocket = -1;
inline constexpr uint16_t kAfInet = 2;
inline constexpr uint32_t kInaddrNone = 0xFFFFFFFFu;

// IPv4 socket address laid out as the wire record: family, port and address
// in network byte order, eight zero bytes.
struct SockAddrIn {
    uint16_t family = 0;
    uint16_t port = 0;
    uint32_t address = 0;
    uint8_t zero[8] = {};
};

// Starts the sockets layer (version 1.1 on Windows); 0 on success.
int SocketsStartup();
void SocketsCleanup();
SocketHandle SocketCreateTcp();
// Dotted-decimal text to a network-order address; kInaddrNone when invalid.
uint32_t InetAddr(const char* text);
uint16_t Htons(uint16_t value);
// 0 on success, -1 on failure.
int SocketConnect(SocketHandle s, const SockAddrIn& address);
// >0 readable, 0 time limit passed, <0 failure. Without a wait (0) it may
// say only whether bytes are waiting: a connection that the peer has closed
// can then count as nothing to read, and the next wait or receive shows it.
int SocketWaitReadable(SocketHandle s, uint32_t microseconds);
// Bytes received, 0 on orderly close, -1 on error (see SocketLastErrorIsReset).
int SocketRecv(SocketHandle s, void* buffer, int maxBytes);
// Bytes sent or -1; never raises a signal on a dropped connection.
int SocketSend(SocketHandle s, const void* data, int length);
// True when the last failed call failed because the peer reset the connection.
bool SocketLastErrorIsReset();
void SocketClose(SocketHandle s);

}  // namespace platform
