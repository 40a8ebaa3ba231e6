#pragma once
// The one record of the link and the connected instrument.
#include <cstdint>

#include "link/packet.h"
#include "platform/serial.h"
#include "platform/socket.h"

inline constexpr int kIdTextSize = 32;
inline constexpr int kErrorTextSize = 1024;
inline constexpr int kTcpRxBufferSize = 65535;

// Socket results.
inline constexpr int TCP_OK = 0;
inline constexpr int TCP_NOTHING = -1;       // no data within the wait; start-up failed
inline constexpr int TCP_NO_SOCKET = -2;     // no socket; peer closed or reset
inline constexpr int TCP_CONNECT_FAILED = -4;

struct Tcp_Socket {
    // An instrument, or a router on the way, may close a connection that
    // has stood idle, and a request sent into it is lost. Between a reply
    // and a request sent straight after it (the next record, the next
    // chunk) the link has not stood idle: the host only turned round. A
    // gap this long since the instrument was last heard is no longer such
    // a turn-round, and makes the look for a closed connection before the
    // next send worth its cost.
    static constexpr uint32_t kIdleGapWorthCheckingMs = 50;

    platform::SockAddrIn peerAddress = {};
    platform::SocketHandle socketHandle = platform::kInvalidSocket;
    int isConnected = 0;
    uint8_t rxBuffer[kTcpRxBufferSize] = {};
    // TickCount() when bytes last came in on this connection; meaningful
    // only while heardSinceConnect is 1 (0 on a new connection).
    uint32_t lastHeardTick = 0;
    int heardSinceConnect = 0;

    int Connect(const char* address, uint16_t port);
    int Reconnect();
    // Waits up to 1.5 s for data, then takes at most maxBytes into rxBuffer.
    // A connection the peer has closed or reset is dropped (see Drop).
    int Receive(int maxBytes);
    // Throws away whatever already waits on the socket, without waiting; a
    // connection found closed or reset meanwhile is dropped.
    void DiscardPending();
    // True when the instrument sent bytes on this connection less than
    // kIdleGapWorthCheckingMs ago.
    bool HeardJustNow() const;
    // Closes the socket and marks the link unconnected, so that the next
    // send connects again to peerAddress.
    void Drop();
};

// Requests on the open link whose tries went unanswered: by command code,
// how many of their replies may still come late. Before the next request
// the exchange waits for those replies and drops them (see Transmit); one
// that comes later still and names one of these requests, not the request
// in flight, is recognisably late too. The instrument need not echo the
// command code, so no other reply is ever refused for its code.
inline constexpr int kMaxUnansweredCodes = 8;
struct UnansweredCode {
    uint32_t code = 0;
    uint32_t replies = 0;
};
struct UnansweredCodes {
    UnansweredCode entries[kMaxUnansweredCodes] = {};
    int count = 0;
    // LinkOpenings() when the codes were gathered: a late reply cannot
    // cross into a link opened since.
    uint32_t opening = 0;
    // Set when a try goes unanswered: before the next request the replies
    // still owed are awaited, up to waitMs (the timeout of that exchange)
    // counted from owedSince (when the exchange ended).
    bool awaitDue = false;
    uint32_t owedSince = 0;
    uint32_t waitMs = 0;
};
// How the latest exchange ended, judged on its last try; callers decide
// from this alone.
enum class ExchangeOutcome {
    // A whole, sound reply with status 0.
    Answered,
    // A whole, sound reply with an error status: the instrument heard the
    // request and said no. The checksum status is not among them: it says
    // the request arrived damaged, so the instrument never read it.
    Refused,
    // No sound reply, or one that leaves open whether the request was heard.
    Lost,
    // A request tied to the link (see tiedToLink) found its connection gone:
    // the exchange ended without sending it on a new one, and the caller
    // starts what the old connection held over again.
    LinkLost,
};

struct DeviceSession {
    uint32_t appVersion = 0;
    char model[kIdTextSize] = {};
    char bootLoader[kIdTextSize] = {};
    char appVersionText[kIdTextSize] = {};
    char hardwareVersion[kIdTextSize] = {};
    char opName[kIdTextSize] = {};
    char flashId[kIdTextSize] = {};
    char flashType[kIdTextSize] = {};
    char macAddress[kIdTextSize] = {};
    int powerFlagA = 0;
    int powerFlagB = 0;
    int formatNeededA = 0;
    int formatNeededB = 0;
    int inApplication = 0;
    uint32_t deviceCode = 0;
    int linkIsTcp = 0;
    int connected = 0;
    char lastError[kErrorTextSize] = {};
    int Ec = 0;
    int Ei = 0;
    int Es = 0;
    int Ee = 0;
    int Eu = 0;
    platform::SerialHandle serialHandle = platform::kInvalidSerial;
    Tcp_Socket TcpLink;
    Packet txPacket = {};
    Packet rxPacket = {};
    int swapBytes = 1;
    int flashBlocks = 0;
    uint32_t hostStatusWord = kHostStatusWord;
    // Command code of the request in flight, so that a late reply to an
    // earlier request is not taken for its answer.
    uint32_t requestCode = 0;
    // Set by Transmit while the try in flight is the request's last: a
    // reply is then taken whatever it names, so that no request, and
    // above all one of a single try, can lose its answer to the late-reply
    // rule.
    int lastTry = 1;
    UnansweredCodes unanswered;
    // Set by the caller, after BeginRequest, for a request whose meaning
    // rests on what the link already carried: a chunk past a file's first,
    // the commit that stores the chunks, a read of the file the size query
    // before it named. An instrument may tie those to its connection and
    // forget them with it, so such a request is never sent on a link opened
    // during its exchange (see ExchangeOutcome::LinkLost).
    bool tiedToLink = false;
    ExchangeOutcome lastOutcome = ExchangeOutcome::Lost;

    DeviceSession() = default;
    DeviceSession(const DeviceSession&) = delete;
    DeviceSession& operator=(const DeviceSession&) = delete;
    // Closes whatever link is still open when the process ends.
    ~DeviceSession();
};

// The process-wide instance.
extern DeviceSession theSession;

// Writes lastError (truncated to its size, never overrun).
void SetLastError(DeviceSession& session, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Counts every opening of a link (a COM port opened, a TCP connection
// made), process-wide: what was learnt about one link ends with it. The
// exchange's own bookkeeping; the operations above it learn of a lost
// link from lastOutcome.
void NoteLinkOpened();
uint32_t LinkOpenings();

// Prepares txPacket for a request: length and command word in host order;
// the request is not tied to the link unless the caller then says so.
void BeginRequest(DeviceSession& session, uint32_t commandCode, int payloadLength);
