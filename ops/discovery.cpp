// Finding the instrument on the PC's serial ports.
#include "ops/discovery.h"

#include "report/console.h"
#include "link/exchange.h"
#include "link/serial_link.h"
#include "ops/control.h"
#include "platform/serial.h"

#include <cstdio>

uint32_t AllowedDeviceCodes[kAllowedCodeSlots] = {kCodeQsa, kCodeDoro, 0, 0};

// The speeds an instrument may be left at: its power-up speed, the speed of
// older boot loaders, and the speed a previous run switched it to.
const uint32_t ProbeBaudRates[kProbeBaudRateCount] = {38400, 57600, 115200};

namespace {

// A ping only has to prove that something answers; a short wait keeps a
// search over eight ports and three speeds within a few seconds.
constexpr uint32_t kProbeTimeoutMs = 100;
constexpr unsigned kProbeTries = 2;

// What the search learnt about one port, for the technician when nothing
// was found. Later findings outrank earlier ones of a lower rank: an
// instrument that answered with a wrong code says more than a speed at
// which nothing answered.
enum class PortFinding : uint8_t {
    NotSearched,
    Missing,
    InUse,
    OpenFailed,
    NoAnswer,
    NotAccepted,
    Bluetooth,
};

struct PortRecord {
    PortFinding finding = PortFinding::NotSearched;
    uint32_t deviceCode = 0;
    char reason[platform::kOpenReasonSize] = {};
};

PortRecord portRecords[kHighestComPort + 1];

void Note(int port, PortFinding finding) {
    PortRecord& record = portRecords[port];
    if (finding > record.finding) record.finding = finding;
}

// Why OpenComPort failed on this port, in the system's words.
void NoteOpenFailure(int port) {
    PortRecord& record = portRecords[port];
    char reason[platform::kOpenReasonSize];
    PortFinding finding = PortFinding::OpenFailed;
    switch (platform::LastOpenFailure(reason)) {
    case platform::OpenFailure::InUse: finding = PortFinding::InUse; break;
    case platform::OpenFailure::Missing: finding = PortFinding::Missing; break;
    case platform::OpenFailure::Other: break;
    case platform::OpenFailure::None:
        // Opened, but the driver refused the framing or the timeouts.
        std::snprintf(reason, sizeof reason, "the port refused its settings");
        break;
    }
    Note(port, finding);
    if (record.reason[0] == '\0') std::snprintf(record.reason, sizeof record.reason, "%s", reason);
}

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
        NoteOpenFailure(port);
        return 0;
    }
    if (!PingOnce(session)) {
        Note(port, PortFinding::NoAnswer);
        CloseProbedPort(session);
        return 0;
    }
    StatusPrint("Device Found on Com%d . . .             ", port);
    if (IsAllowedDevice(allowedCodes, session.deviceCode)) {
        session.connected = 1;
        LogPrint("Allowed Device found on Com%d.                   \n", port);
        return 1;
    }
    Note(port, PortFinding::NotAccepted);
    portRecords[port].deviceCode = session.deviceCode;
    StatusPrint("Device Found on Com%d Is Not An Allowed Device             ", port);
    CloseProbedPort(session);
    return 0;
}

int ProbeAllSpeeds(const uint32_t* allowedCodes, DeviceSession& session, int port) {
    for (uint32_t baudRate : ProbeBaudRates) {
        if (ProbePort(allowedCodes, session, port, baudRate)) {
            return 1;
        }
    }
    return 0;
}

// Opening a Bluetooth port pages its paired device, which can block for
// many seconds; above COM8 only a port the technician named is worth that
// wait. COM1 to COM8 are searched whatever their kind, as they always were:
// an instrument on a Bluetooth port among them is still found.
bool SkipsBluetooth(platform::PortKind kind, int port, int onlyPort) {
    if (kind != platform::PortKind::Bluetooth || onlyPort == port) return false;
    Note(port, PortFinding::Bluetooth);
    return true;
}

// Ports above COM8 come after the classic eight and only where the PC has
// them; a forced port is tried whether or not the system lists it.
bool SearchesHighPort(platform::PortKind kind, int port, int onlyPort) {
    if (onlyPort != 0) return port == onlyPort;
    return kind != platform::PortKind::Absent;
}

void ReportPort(const uint32_t* allowedCodes, int port, const PortRecord& record) {
    switch (record.finding) {
    case PortFinding::NotSearched: return;
    case PortFinding::Missing:
    case PortFinding::OpenFailed:
        LogPrint("Com%d: could not be opened (%s)\n", port, record.reason);
        return;
    case PortFinding::InUse: LogPrint("Com%d: in use by another program\n", port); return;
    case PortFinding::NoAnswer: LogPrint("Com%d: no answer at 38400, 57600 or 115200 baud\n", port); return;
    case PortFinding::NotAccepted:
        LogPrint("Com%d: device code 0x%08X is not an accepted model%s\n", port, record.deviceCode,
                 record.deviceCode == kCodeVodu && !IsAllowedDevice(allowedCodes, kCodeVodu)
                     ? " (a VODu: run with /R to convert it)"
                     : "");
        return;
    case PortFinding::Bluetooth:
        LogPrint("Com%d: Bluetooth port, not searched (name it with /C%d)\n", port, port);
        return;
    }
}

// One line per port that exists and gave no accepted instrument, so the
// technician knows whether to close another program, check the cable or
// the power, or rerun with another option. A port the technician named is
// reported even when it does not exist.
void ReportFailedSearch(const uint32_t* allowedCodes, int onlyPort) {
    int reported = 0;
    for (int port = kFirstComPort; port <= kHighestComPort; ++port) {
        const PortRecord& record = portRecords[port];
        if (record.finding == PortFinding::Missing && port != onlyPort) continue;
        if (record.finding == PortFinding::NotSearched) continue;
        ReportPort(allowedCodes, port, record);
        ++reported;
    }
    if (reported == 0 && onlyPort == 0) LogPrint("No serial port found on this PC\n");
}

}  // namespace

int SearchComPorts(const uint32_t* allowedCodes, DeviceSession& session, int onlyPort) {
    session.linkIsTcp = 0;
    for (PortRecord& record : portRecords) record = PortRecord{};
    platform::PortKind kinds[kHighestComPort + 1];
    platform::ListSerialPorts(kinds);
    for (int port = kFirstComPort; port <= kLastComPort; ++port) {
        StatusPrint("Looking for Device on Com%d . . .             ", port);
        if (onlyPort != 0 && onlyPort != port) {
            continue;
        }
        if (ProbeAllSpeeds(allowedCodes, session, port)) return port;
    }
    for (int port = kLastComPort + 1; port <= kHighestComPort; ++port) {
        if (!SearchesHighPort(kinds[port], port, onlyPort) || SkipsBluetooth(kinds[port], port, onlyPort)) {
            continue;
        }
        StatusPrint("Looking for Device on Com%d . . .             ", port);
        if (ProbeAllSpeeds(allowedCodes, session, port)) return port;
    }
    // A port left open from before (a forced port outside the system's
    // range opens nothing) must not survive a failed search.
    CloseProbedPort(session);
    LogPrint("No Device found on any ComPort.                   \n");
    ReportFailedSearch(allowedCodes, onlyPort);
    return 0;
}

int RaiseSerialSpeed(const uint32_t* allowedCodes, DeviceSession& session, int port) {
    if (session.linkIsTcp != 0) return 1;
    if (ChangeBaudRate(session) == 1) {
        ConsolePrint("Baud Rate Changed to 115200\n");
    } else if (session.lastOutcome == ExchangeOutcome::Refused) {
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
