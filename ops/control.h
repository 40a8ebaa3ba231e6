#pragma once
#include <cstdint>

#include "link/session.h"
#include "ops/pauses.h"
#include "platform/clock.h"

inline constexpr uint32_t kFinalBaudRate = 115200;

int SetDateTime(DeviceSession& session);
// The same with the PC's local time given; a time the instrument's clock
// cannot hold (before 1998) sends nothing and says so in the log.
int SetDateTimeTo(DeviceSession& session, const platform::LocalDateTime& now);
// Seconds on the local wall clock since 1998-01-01 00:00:00 (no daylight
// saving), or -1 when the C library cannot convert; exposed for tests.
long long ClockValueSince1998(int year, int month, int day, int hour, int minute, int second);
int ChangeBaudRate(DeviceSession& session);
void ResetDevice(DeviceSession& session);
int SetUpdateState(DeviceSession& session, int value);
int ReadOptMem(DeviceSession& session, uint8_t destination[4]);
int WriteOptMem(DeviceSession& session, const uint8_t bytes[4]);
