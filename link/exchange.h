#pragma once
// One request, one reply: send txPacket, receive and check rxPacket, retry.
#include <cstdint>

#include "link/session.h"

inline constexpr uint32_t kRetryPauseMs = 100;
// How long one empty serial poll may wait for the next byte.
inline constexpr uint32_t kSerialPollWaitMs = 10;
// After this many empty polls in a row a space byte wakes the instrument.
inline constexpr int kWakeUpIdlePolls = 2000;
inline constexpr uint8_t kWakeUpByte = 0x20;

// 1 when the request was answered with status 0; how the exchange ended
// is left in session.lastOutcome.
int Transmit(DeviceSession& session, uint32_t timeoutMs, unsigned tries);
int SendPacket(DeviceSession& session);
int GetPacket(DeviceSession& session, uint32_t timeoutMs);
int WriteLink(DeviceSession& session, const void* data, uint32_t length);
