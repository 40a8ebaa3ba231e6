// Opening, configuring and closing the COM port, and closing either link.
#include "link/serial_link.h"

#include "link/exchange.h"

namespace {

// Writes may take this long plus so much per byte before they give up.
constexpr uint32_t kWriteTimeoutConstantMs = 10;
constexpr uint32_t kWriteTimeoutPerByteMs = 10;

void ClosePort(platform::SerialHandle& handle) {
    platform::SerialClose(handle);
    handle = platform::kInvalidSerial;
}

void SetRawFraming(platform::SerialState& state, uint32_t baudRate) {
    state.binary = true;
    state.parityCheck = false;
    state.outxCtsFlow = false;
    state.outxDsrFlow = false;
    state.dsrSensitivity = false;
    state.outX = false;
    state.inX = false;
    state.discardNul = false;
    // The instrument's serial side only talks while DTR and RTS are up.
    state.dtrControl = platform::kLineControlEnable;
    state.rtsControl = platform::kLineControlEnable;
    state.baudRate = baudRate;
    state.byteSize = 8;
    state.parity = platform::kNoParity;
    state.stopBits = platform::kOneStopBit;
}

void SetExchangeTimeouts(platform::SerialTimeouts& t) {
    // A read hands over whatever is there as soon as one byte is, or comes
    // back empty after kSerialPollWaitMs: the exchange sleeps in the read.
    t.readInterval = platform::kMaxDword;
    t.readTotalMultiplier = platform::kMaxDword;
    t.readTotalConstant = kSerialPollWaitMs;
    t.writeTotalMultiplier = kWriteTimeoutPerByteMs;
    t.writeTotalConstant = kWriteTimeoutConstantMs;
}

}  // namespace

int ConfigureComPort(platform::SerialHandle& serialHandle, uint32_t baudRate) {
    platform::SerialState state;
    platform::SerialTimeouts timeouts;
    bool ok = platform::SerialGetState(serialHandle, state);
    if (ok) {
        SetRawFraming(state, baudRate);
        ok = platform::SerialSetState(serialHandle, state);
    }
    ok = ok && platform::SerialGetTimeouts(serialHandle, timeouts);
    if (ok) {
        SetExchangeTimeouts(timeouts);
        ok = platform::SerialSetTimeouts(serialHandle, timeouts);
    }
    if (!ok) {
        // No half-configured port is left behind.
        ClosePort(serialHandle);
        return 0;
    }
    return 1;
}

int OpenComPort(platform::SerialHandle& serialHandle, int portNumber, uint32_t baudRate) {
    if (serialHandle != platform::kInvalidSerial) ClosePort(serialHandle);
    if (portNumber < kFirstComPort || portNumber > kHighestComPort) return 0;
    serialHandle = platform::SerialOpen(portNumber);
    if (serialHandle == platform::kInvalidSerial) return 0;
    NoteLinkOpened();
    return ConfigureComPort(serialHandle, baudRate);
}

void CloseLink(DeviceSession& session) {
    if (session.linkIsTcp == 1) {
        session.TcpLink.Drop();
    } else if (session.serialHandle != platform::kInvalidSerial) {
        ClosePort(session.serialHandle);
    }
    session.connected = 0;
}
