#pragma once
#include <cstdint>

#include "link/session.h"
#include "platform/serial.h"

inline constexpr int kFirstComPort = 1;
inline constexpr int kLastComPort = 8;

int OpenComPort(platform::SerialHandle& serialHandle, int portNumber, uint32_t baudRate);
int ConfigureComPort(platform::SerialHandle& serialHandle, uint32_t baudRate);
// Closes the current transport; connected becomes 0.
void CloseLink(DeviceSession& session);
