#pragma once
// The host end of a conversation with the simulator, for its own tests:
// packets are built and read here with code of their own, and sent through
// the platform's serial and socket calls.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/serial.h"
#include "platform/socket.h"

namespace simtest {

using Bytes = std::vector<uint8_t>;

Bytes Word(uint32_t value, bool bigEndian);
uint32_t ReadWordAt(const Bytes& bytes, size_t offset, bool bigEndian);
Bytes Text(const std::string& text);
Bytes Concat(Bytes a, const Bytes& b);

struct Reply {
    bool bigEndian = true;
    uint32_t statusWord = 0;
    uint32_t commandWord = 0;
    Bytes payload;
    bool checksumsHold = false;
    size_t noiseBefore = 0;   // bytes before the start byte
    uint32_t status() const { return commandWord & 0xFF; }
};

struct HostLink {
    platform::SerialHandle serial = platform::kInvalidSerial;
    platform::SocketHandle socket = platform::kInvalidSocket;
    bool bigEndian = true;    // order of the requests' words
    HostLink() = default;
    HostLink(const HostLink&) = delete;
    HostLink& operator=(const HostLink&) = delete;
    ~HostLink();
};

// Opens the pty slave as a serial port at the given speed.
bool OpenSerial(HostLink& link, const std::string& ptyPath, uint32_t baud);
// Changes the speed of an open serial link.
bool SetSpeed(HostLink& link, uint32_t baud);
bool OpenTcp(HostLink& link, uint16_t port);
void CloseHost(HostLink& link);

// Sends one request and reads one reply; false when no whole reply came.
bool Exchange(HostLink& link, uint32_t code, const Bytes& payload, Reply* reply, int timeoutMs);

}  // namespace simtest
