// Serial ports through the Win32 communications calls. The handle the rest of
// the program keeps is the HANDLE itself, so INVALID_HANDLE_VALUE and
// kInvalidSerial are the same value.
#include "platform/serial.h"

#include <windows.h>

#include <cstdio>

namespace platform {
namespace {

static_assert(kNoParity == NOPARITY && kOneStopBit == ONESTOPBIT, "DCB framing codes");
static_assert(kLineControlDisable == DTR_CONTROL_DISABLE &&
                  // NOLINTNEXTLINE(misc-redundant-expression): the DTR and RTS constants are both 1.
                  kLineControlEnable == DTR_CONTROL_ENABLE &&
                  kLineControlEnable == RTS_CONTROL_ENABLE,
              "DCB line control codes");

// Only the first eight ports exist for the updater; their plain names need no
// "\\.\" prefix.
constexpr int kFirstPort = 1;
constexpr int kLastPort = 8;
constexpr std::size_t kPortNameSize = 8;

HANDLE AsHandle(SerialHandle h) { return reinterpret_cast<HANDLE>(h); }

bool IsOpen(SerialHandle h) { return h != kInvalidSerial && h != 0; }

bool ReadDcb(SerialHandle h, DCB& dcb) {
    ZeroMemory(&dcb, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    return GetCommState(AsHandle(h), &dcb) != FALSE;
}

// Control flags outside SerialState (fTXContinueOnXoff, fErrorChar,
// fAbortOnError, XonLim, the special characters) keep whatever the driver had.
void CopyStateIntoDcb(const SerialState& state, DCB& dcb) {
    dcb.BaudRate = state.baudRate;
    dcb.ByteSize = state.byteSize;
    dcb.Parity = state.parity;
    dcb.StopBits = state.stopBits;
    dcb.fBinary = state.binary;
    dcb.fParity = state.parityCheck;
    dcb.fOutxCtsFlow = state.outxCtsFlow;
    dcb.fOutxDsrFlow = state.outxDsrFlow;
    dcb.fDsrSensitivity = state.dsrSensitivity;
    dcb.fOutX = state.outX;
    dcb.fInX = state.inX;
    dcb.fNull = state.discardNul;
    dcb.fDtrControl = state.dtrControl;
    dcb.fRtsControl = state.rtsControl;
}

void CopyDcbIntoState(const DCB& dcb, SerialState& state) {
    state.baudRate = dcb.BaudRate;
    state.byteSize = dcb.ByteSize;
    state.parity = dcb.Parity;
    state.stopBits = dcb.StopBits;
    state.binary = dcb.fBinary != 0;
    state.parityCheck = dcb.fParity != 0;
    state.outxCtsFlow = dcb.fOutxCtsFlow != 0;
    state.outxDsrFlow = dcb.fOutxDsrFlow != 0;
    state.dsrSensitivity = dcb.fDsrSensitivity != 0;
    state.outX = dcb.fOutX != 0;
    state.inX = dcb.fInX != 0;
    state.discardNul = dcb.fNull != 0;
    state.dtrControl = static_cast<uint8_t>(dcb.fDtrControl);
    state.rtsControl = static_cast<uint8_t>(dcb.fRtsControl);
}

}  // namespace

SerialHandle SerialOpen(int portNumber) {
    if (portNumber < kFirstPort || portNumber > kLastPort) return kInvalidSerial;
    char name[kPortNameSize];
    std::snprintf(name, sizeof name, "COM%d", portNumber);
    // Share mode 0: a port that another program holds must fail to open.
    HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    return reinterpret_cast<SerialHandle>(h);
}

bool SerialGetState(SerialHandle h, SerialState& state) {
    if (!IsOpen(h)) return false;
    DCB dcb;
    if (!ReadDcb(h, dcb)) return false;
    CopyDcbIntoState(dcb, state);
    return true;
}

bool SerialSetState(SerialHandle h, const SerialState& state) {
    if (!IsOpen(h)) return false;
    DCB dcb;
    if (!ReadDcb(h, dcb)) return false;
    CopyStateIntoDcb(state, dcb);
    return SetCommState(AsHandle(h), &dcb) != FALSE;
}

bool SerialGetTimeouts(SerialHandle h, SerialTimeouts& timeouts) {
    if (!IsOpen(h)) return false;
    COMMTIMEOUTS t = {};
    if (!GetCommTimeouts(AsHandle(h), &t)) return false;
    timeouts.readInterval = t.ReadIntervalTimeout;
    timeouts.readTotalMultiplier = t.ReadTotalTimeoutMultiplier;
    timeouts.readTotalConstant = t.ReadTotalTimeoutConstant;
    timeouts.writeTotalMultiplier = t.WriteTotalTimeoutMultiplier;
    timeouts.writeTotalConstant = t.WriteTotalTimeoutConstant;
    return true;
}

// The values go to the driver as they are: COMMTIMEOUTS is exactly the
// meaning the link code writes them with.
bool SerialSetTimeouts(SerialHandle h, const SerialTimeouts& timeouts) {
    if (!IsOpen(h)) return false;
    COMMTIMEOUTS t = {};
    t.ReadIntervalTimeout = timeouts.readInterval;
    t.ReadTotalTimeoutMultiplier = timeouts.readTotalMultiplier;
    t.ReadTotalTimeoutConstant = timeouts.readTotalConstant;
    t.WriteTotalTimeoutMultiplier = timeouts.writeTotalMultiplier;
    t.WriteTotalTimeoutConstant = timeouts.writeTotalConstant;
    return SetCommTimeouts(AsHandle(h), &t) != FALSE;
}

bool SerialPurge(SerialHandle h) {
    if (!IsOpen(h)) return false;
    return PurgeComm(AsHandle(h), PURGE_TXCLEAR | PURGE_RXCLEAR) != FALSE;
}

bool SerialRead(SerialHandle h, void* buffer, uint32_t maxBytes, uint32_t* got) {
    DWORD count = 0;
    bool ok = IsOpen(h) && ReadFile(AsHandle(h), buffer, maxBytes, &count, nullptr) != FALSE;
    if (got != nullptr) *got = ok ? count : 0;
    return ok;
}

// A write timeout ends WriteFile with TRUE and a short count: not a success.
bool SerialWrite(SerialHandle h, const void* data, uint32_t length, uint32_t* written) {
    DWORD count = 0;
    bool ok = IsOpen(h) && WriteFile(AsHandle(h), data, length, &count, nullptr) != FALSE;
    if (written != nullptr) *written = ok ? count : 0;
    return ok && count == length;
}

void SerialClose(SerialHandle h) {
    if (IsOpen(h)) CloseHandle(AsHandle(h));
}

}  // namespace platform
