// Finding the instrument on the PC's serial ports.
#include "ops/discovery.h"

#include "app/console.h"
#include "link/exchange.h"
#include "link/serial_link.h"
#include "ops/control.h"
#include "platform/serial.h"

uint32_t AllowedDeviceCodes[kAllowedCodeSlots] = {kCodeQsa, kCodeDoro, 0, 0};

// The speeds an instrument may be left at: its power-up speed, the speed of
// older boot loaders, and the speed a previous run switched it to.
const uint32_t ProbeBaudRates[kProbeBaudRateCount] = {38400, 57600, 115200};

namespace {

// A ping only has to prove that something answers; a short wait keeps a
// search over eight ports and three speeds within a few seconds.
constexpr uint32_t kProbeTimeoutMs = 100;
constexpr unsigned kProbeTries = 2;

void CloseProbedPort(DeviceSession& session) {
    if (session.serialHandle != platform::kInvalidSerial) {
        platform::SerialClose(session.serialHandle);
        session.serialHandle = platform::kInvalidSerial;
    }
    session.connected = 0;
}

int PingOnce(DeviceSession& session) {
    BeginRequest(session, CMD_PING, 0);
    return Transmit(session, kProbeTimeoutMs, kProbeTries);
}

// 1 when an accepted instrument answered on this port at this speed; the
// port then stays open.
int ProbePort(const uint32_t* allowedCodes, DeviceSession& session, int port, uint32_t baudRate) {
    if (!OpenComPort(session.serialHandle, port, baudRate)) {
        return 0;
    }
    if (!PingOnce(session)) {
        CloseProbedPort(session);
        return 0;
    }
    StatusPrint("Device Found on Com%d . . .             ", port);
    if (IsAllowedDevice(allowedCodes, session.deviceCode)) {
        session.connected = 1;
        LogPrint("Allowed Device found on Com%d.                   \n", port);
        return 1;
    }
    StatusPrint("Device Found on Com%d Is Not An Allowed Device             ", port);
    CloseProbedPort(session);
    return 0;
}

}  // namespace

int SearchComPorts(const uint32_t* allowedCodes, DeviceSession& session, int forcedPort) {
    session.linkIsTcp = 0;
    for (int port = kFirstComPort; port <= kLastComPort; ++port) {
        StatusPrint("Looking for Device on Com%d . . .             ", port);
        if (forcedPort != 0 && forcedPort != port) {
            continue;
        }
        for (uint32_t baudRate : ProbeBaudRates) {
            if (ProbePort(allowedCodes, session, port, baudRate)) {
                return port;
            }
        }
    }
    // A port left open from before (a forced port outside COM1..COM8 opens
    // nothing) must not survive a failed search.
    CloseProbedPort(session);
    LogPrint("No Device found on any ComPort.                   \n");
    return 0;
}

int RaiseSerialSpeed(const uint32_t* allowedCodes, DeviceSession& session, int port) {
    if (session.linkIsTcp != 0) return 1;
    if (ChangeBaudRate(session) == 1) {
        ConsolePrint("Baud Rate Changed to 115200\n");
    } else if (session.lastReplyValid) {
        // The refusal came back at the old speed: the instrument stayed
        // there, and the open port still reaches it.
        LogPrint("Baud Rate Change to 115200 Refused (%s); Going On at the Current Speed\n", session.lastError);
        return 1;
    } else {
        LogPrint("Baud Rate Change to 115200 Not Confirmed (%s); Searching Again\n", session.lastError);
    }
    CloseLink(session);
    if (SearchComPorts(allowedCodes, session, port) == 0) {
        LogPrint("ERROR: Quenthora Device Not Responding on Com Port %d.\n", port);
        return 0;
    }
    return 1;
}
