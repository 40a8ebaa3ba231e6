#pragma once
#include <cstdint>

#include "link/session.h"
#include "platform/serial.h"

inline constexpr int kFirstComPort = 1;
// The ports every search tries first, in this order, whatever the PC lists.
inline constexpr int kLastComPort = 8;
// Any COM number the system can hand out (USB adapters get high ones).
inline constexpr int kHighestComPort = platform::kHighestSerialPort;

int OpenComPort(platform::SerialHandle& serialHandle, int portNumber, uint32_t baudRate);
int ConfigureComPort(platform::SerialHandle& serialHandle, uint32_t baudRate);
// Closes the current transport; connected becomes 0.
void CloseLink(DeviceSession& session);
