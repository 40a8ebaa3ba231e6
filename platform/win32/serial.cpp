// Serial ports through the Win32 communications calls. The handle the rest of
// the program keeps is the HANDLE itself, so INVALID_HANDLE_VALUE and
// kInvalidSerial are the same value.
#include "platform/serial.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace platform {
namespace {

static_assert(kNoParity == NOPARITY && kOneStopBit == ONESTOPBIT, "DCB framing codes");
static_assert(kLineControlDisable == DTR_CONTROL_DISABLE &&
                  // NOLINTNEXTLINE(misc-redundant-expression): the DTR and RTS constants are both 1.
                  kLineControlEnable == DTR_CONTROL_ENABLE &&
                  kLineControlEnable == RTS_CONTROL_ENABLE,
              "DCB line control codes");

constexpr int kFirstPort = 1;
// From COM10 on, only the device namespace name opens the port: the plain
// name is looked up as a file.
constexpr int kFirstNamespacedPort = 10;
constexpr std::size_t kPortNameSize = 16;
constexpr std::size_t kRegistryTextSize = 256;
// QueryDosDeviceA's list of every DOS device name, NUL-separated.
constexpr DWORD kDosDeviceListSize = 65536;
const char kSerialCommKey[] = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
// The kernel device that the Bluetooth serial driver registers its ports as.
const char kBluetoothDevice[] = "BthModem";

OpenFailure lastFailure = OpenFailure::None;
DWORD lastError = 0;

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

// "COM12" -> 12; 0 for anything else.
int ComNumber(const char* name) {
    if ((name[0] != 'C' && name[0] != 'c') || (name[1] != 'O' && name[1] != 'o') ||
        (name[2] != 'M' && name[2] != 'm')) {
        return 0;
    }
    int number = 0;
    const char* digit = name + 3;
    for (; *digit >= '0' && *digit <= '9'; ++digit) {
        number = number * 10 + (*digit - '0');
        if (number > kHighestSerialPort) return 0;
    }
    return (digit != name + 3 && *digit == '\0') ? number : 0;
}

// The system's own list of serial ports: each value of SERIALCOMM names the
// kernel device (such as \Device\Serial0 or \Device\BthModem2) and holds
// the COM name it was given.
void ListRegisteredPorts(PortKind (&kinds)[kHighestSerialPort + 1]) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSerialCommKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    for (DWORD index = 0;; ++index) {
        char device[kRegistryTextSize] = {};
        char comName[kRegistryTextSize] = {};
        DWORD deviceSize = sizeof device;
        DWORD comSize = sizeof comName - 1;  // room for a terminator the registry may leave out
        DWORD type = 0;
        const LONG r = RegEnumValueA(key, index, device, &deviceSize, nullptr, &type,
                                     reinterpret_cast<BYTE*>(comName), &comSize);
        if (r == ERROR_NO_MORE_ITEMS) break;
        if (r != ERROR_SUCCESS || type != REG_SZ) continue;
        const int n = ComNumber(comName);
        if (n == 0) continue;
        kinds[n] = std::strstr(device, kBluetoothDevice) != nullptr ? PortKind::Bluetooth : PortKind::Present;
    }
    RegCloseKey(key);
}

// Ports that have a DOS name but no SERIALCOMM entry (some virtual port
// drivers register only the name).
void ListDosDevicePorts(PortKind (&kinds)[kHighestSerialPort + 1]) {
    std::vector<char> names(kDosDeviceListSize);
    const DWORD length = QueryDosDeviceA(nullptr, names.data(), kDosDeviceListSize);
    if (length == 0) return;
    names[kDosDeviceListSize - 1] = '\0';
    for (const char* name = names.data(); *name != '\0' && name < names.data() + length;
         name += std::strlen(name) + 1) {
        const int n = ComNumber(name);
        if (n != 0 && kinds[n] == PortKind::Absent) kinds[n] = PortKind::Present;
    }
}

SerialHandle FailOpen(DWORD error) {
    lastError = error;
    switch (error) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_ACCESS_DENIED: lastFailure = OpenFailure::InUse; break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: lastFailure = OpenFailure::Missing; break;
    default: lastFailure = OpenFailure::Other; break;
    }
    return kInvalidSerial;
}

}  // namespace

void ListSerialPorts(PortKind (&kinds)[kHighestSerialPort + 1]) {
    for (PortKind& kind : kinds) kind = PortKind::Absent;
    ListRegisteredPorts(kinds);
    ListDosDevicePorts(kinds);
}

SerialHandle SerialOpen(int portNumber) {
    if (portNumber < kFirstPort || portNumber > kHighestSerialPort) return FailOpen(ERROR_FILE_NOT_FOUND);
    char name[kPortNameSize];
    if (portNumber < kFirstNamespacedPort) {
        std::snprintf(name, sizeof name, "COM%d", portNumber);
    } else {
        std::snprintf(name, sizeof name, "\\\\.\\COM%d", portNumber);
    }
    // Share mode 0: a port that another program holds must fail to open.
    HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return FailOpen(GetLastError());
    lastFailure = OpenFailure::None;
    lastError = 0;
    return reinterpret_cast<SerialHandle>(h);
}

OpenFailure LastOpenFailure(char (&reason)[kOpenReasonSize]) {
    reason[0] = '\0';
    if (lastFailure == OpenFailure::None) return lastFailure;
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                        lastError, 0, reason, sizeof reason, nullptr);
    // The system's text ends in a line break, which would split the log line.
    std::size_t end = length;
    while (end > 0 && (reason[end - 1] == '\r' || reason[end - 1] == '\n' || reason[end - 1] == ' ')) --end;
    if (end == 0) {
        std::snprintf(reason, sizeof reason, "system error %lu", static_cast<unsigned long>(lastError));
    } else {
        reason[end] = '\0';
    }
    return lastFailure;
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
