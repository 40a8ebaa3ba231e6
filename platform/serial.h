#pragma once
// Serial ports as the updater sees them: the calls the Windows build makes on
// a COM port, with Windows semantics, so the link code reads the same on
// every operating system. Each OS implements them in its own folder.
#include <cstddef>
#include <cstdint>

namespace platform {

using SerialHandle = std::intptr_t;
inline constexpr SerialHandle kInvalidSerial = -1;

// The part of the port state (the Windows DCB) that the updater sets.
inline constexpr uint8_t kNoParity = 0;
inline constexpr uint8_t kOneStopBit = 0;
inline constexpr uint8_t kLineControlDisable = 0;
inline constexpr uint8_t kLineControlEnable = 1;

struct SerialState {
    uint32_t baudRate = 0;
    uint8_t byteSize = 8;
    uint8_t parity = kNoParity;
    uint8_t stopBits = kOneStopBit;
    bool binary = true;
    bool parityCheck = false;
    bool outxCtsFlow = false;
    bool outxDsrFlow = false;
    bool dsrSensitivity = false;
    bool outX = false;
    bool inX = false;
    bool discardNul = false;
    uint8_t dtrControl = kLineControlDisable;
    uint8_t rtsControl = kLineControlDisable;
};

// Read and write timeouts with the Windows COMMTIMEOUTS meaning:
//  - interval MAXDWORD, multiplier 0, constant 0: a read returns at once with
//    whatever has arrived, possibly nothing;
//  - interval MAXDWORD, multiplier MAXDWORD, constant c: a read returns as
//    soon as at least one byte is there, or empty after c ms;
//  - a write may take up to writeConstant + writeMultiplier * bytes ms.
inline constexpr uint32_t kMaxDword = 0xFFFFFFFFu;
struct SerialTimeouts {
    uint32_t readInterval = 0;
    uint32_t readTotalMultiplier = 0;
    uint32_t readTotalConstant = 0;
    uint32_t writeTotalMultiplier = 0;
    uint32_t writeTotalConstant = 0;
};

// The highest COM number the system hands out.
inline constexpr int kHighestSerialPort = 256;

enum class PortKind : uint8_t {
    Absent,
    Present,
    // A virtual port of a Bluetooth link: opening it may block for many
    // seconds while the driver pages a paired device.
    Bluetooth,
};

// The COM ports this PC has: kinds[n] for COMn, n 1..kHighestSerialPort
// (kinds[0] is unused and Absent).
void ListSerialPorts(PortKind (&kinds)[kHighestSerialPort + 1]);

enum class OpenFailure : uint8_t {
    None,
    InUse,    // another program holds the port
    Missing,  // no such port
    Other,
};
inline constexpr std::size_t kOpenReasonSize = 128;

// Opens "COM<portNumber>" for exclusive use; kInvalidSerial when it cannot.
SerialHandle SerialOpen(int portNumber);
// Why the last SerialOpen failed (None after one that succeeded), with the
// system's own wording of it in reason.
OpenFailure LastOpenFailure(char (&reason)[kOpenReasonSize]);
bool SerialGetState(SerialHandle h, SerialState& state);
bool SerialSetState(SerialHandle h, const SerialState& state);
bool SerialGetTimeouts(SerialHandle h, SerialTimeouts& timeouts);
bool SerialSetTimeouts(SerialHandle h, const SerialTimeouts& timeouts);
// Throws away whatever waits in the transmit and receive queues.
bool SerialPurge(SerialHandle h);
// Reads up to maxBytes as the timeouts say; *got is the count (may be 0).
bool SerialRead(SerialHandle h, void* buffer, uint32_t maxBytes, uint32_t* got);
// True only when every byte went out; *written is the count that did.
bool SerialWrite(SerialHandle h, const void* data, uint32_t length, uint32_t* written);
void SerialClose(SerialHandle h);

}  // namespace platform
