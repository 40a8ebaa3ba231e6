#pragma once
// A USB serial adapter hands on what it received only when its buffer
// fills or its latency timer runs out (16 ms as their drivers come): every
// short reply then comes that much late, and over the tens of thousands of
// records of an image that adds many minutes. Exchanges' round trips, less
// their wire time, show it; judged by their median, a few exchanges the
// machine held up say nothing. A healthy paced line adds its turn around
// (kHealthyTurnaroundUs); a driver polled every 10 ms would put the median
// near 5 ms. The threshold lies above both and well below the usual 16 ms.
// The update measures its flash records (ops/flash.cpp), the /L listing the
// exchanges of its row checks.
#include <cstdint>

#include "link/session.h"

// What a healthy serial line adds to each exchange beyond its wire time:
// the host checks the reply and builds the next request, the instrument
// reads the request before it answers. Measured on a paced line.
inline constexpr uint32_t kHealthyTurnaroundUs = 600;
inline constexpr uint32_t kAdapterHoldThresholdMs = 8;

// The speed of the open serial port; 0 over TCP, or when the port's
// settings cannot be read: nothing is measured then.
uint32_t SerialBaud(const DeviceSession& session);
// How far an exchange that took tookMs exceeded the wire time of its bytes
// (request and reply, both whole) at this speed, in microseconds.
int32_t ExchangeExcessUs(uint32_t tookMs, uint64_t bytes, uint32_t baud);
// The adapter's hold: the median of the excesses less a healthy line's turn
// around, or 0 when the median stays below the threshold (or there are
// none). Reorders the excesses.
uint32_t AdapterHoldUs(int32_t* excessUs, int count);
// The one line that names the hold and what it costs; takes says whose
// time it is ("this update takes", "an update would take").
void LogAdapterHold(uint32_t holdUs, uint64_t costMs, const char* takes);
