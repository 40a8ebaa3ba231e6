// Finding the instrument at a network address the user typed.
#include "link/network_lookup.h"

#include "report/console.h"
#include "link/device_codes.h"
#include "link/exchange.h"

namespace {
constexpr uint32_t kProbeTimeoutMs = 1000;
constexpr unsigned kProbeTries = 2;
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
