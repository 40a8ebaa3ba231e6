// Finding the instrument at a network address the user typed.
#include "link/network_lookup.h"

#include "report/console.h"
#include "link/device_codes.h"
#include "link/exchange.h"
#include "platform/clock.h"
#include "platform/stop.h"

namespace {
constexpr uint32_t kProbeTimeoutMs = 1000;
constexpr unsigned kProbeTries = 2;
constexpr uint32_t kPingAfterRestartTimeoutMs = 3000;
constexpr unsigned kPingAfterRestartTries = 3;
// After the restart pause the serial path searches all eight ports at three
// speeds (2 tries of 100 ms, each followed by 100 ms) and then pings with 3
// tries of 3000 ms: about 19 s in which a slow instrument can come back.
// Over the network it is given at least as long to accept a connection.
constexpr uint32_t kReconnectWindowMs = 20000;
constexpr uint32_t kReconnectPauseMs = 1000;
}  // namespace

int FindNetworkDevice(DeviceSession& session, const uint32_t* allowedCodes, const char* address, uint16_t port) {
    session.linkIsTcp = 1;
    if (session.TcpLink.isConnected != 1 && session.TcpLink.Connect(address, port) != TCP_OK) return 0;
    StatusPrint("Looking for an K70 QSA at %s:%d", address, port);
    BeginRequest(session, CMD_PING, 0);
    if (!Transmit(session, kProbeTimeoutMs, kProbeTries)) {
        LogPrint("ERROR: K70 QSA Not Found at %s:%d               \n", address, port);
        return 0;
    }
    if (allowedCodes && IsAllowedDevice(allowedCodes, session.deviceCode)) {
        LogPrint("Allowed Device Found at %s:%d              \n", address, port);
        session.connected = 1;
        return 1;
    }
    LogPrint("ERROR: %s:%d Not Allowed Device              \n", address, port);
    return 0;
}

// Over the network the instrument comes back at the address it had: the
// serial ports are not where it is. Its network service may come back well
// after the restart pause (refusing connections meanwhile), so connecting
// is tried once a second for as long as the serial path would wait.
int ReconnectAtSameAddress(DeviceSession& session, const uint32_t* allowedCodes) {
    Tcp_Socket& tcp = session.TcpLink;
    const uint32_t start = platform::TickCount();
    int connected = tcp.Reconnect() == TCP_OK;
    // A stopped run does not wait for the instrument (the pause ends at once).
    while (!connected && platform::TickCount() - start < kReconnectWindowMs && !platform::StopRequested()) {
        platform::SleepMs(kReconnectPauseMs);
        connected = tcp.Reconnect() == TCP_OK;
    }
    if (!connected) {
        SetLastError(session, "Connect Failed");
    } else {
        BeginRequest(session, CMD_PING, 0);
        if (Transmit(session, kPingAfterRestartTimeoutMs, kPingAfterRestartTries)) {
            if (IsAllowedDevice(allowedCodes, session.deviceCode)) {
                session.connected = 1;
                return 0;
            }
            SetLastError(session, "Not Allowed Device");
        }
    }
    const auto* ip = reinterpret_cast<const uint8_t*>(&tcp.peerAddress.address);
    LogPrint("ERROR: Quenthora Device Not Responding at %d.%d.%d.%d:%d: %s\n", ip[0], ip[1], ip[2], ip[3],
             platform::Htons(tcp.peerAddress.port), session.lastError);
    return -1;
}
