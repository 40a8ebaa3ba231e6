#pragma once
// The address line typed when no instrument answered on the serial ports:
// "a.b.c.d" or "a.b.c.d:port".
#include <cstdint>

inline constexpr int kAddressLineSize = 32;
inline constexpr int kAddressTextSize = 20;

// Converts like scanf's "%d.%d.%d.%d:%d": the count of numbers read before
// the first mismatch, -1 for a line with nothing to convert. Numbers beyond
// the int range saturate instead of overflowing.
int ScanAddressNumbers(const char* line, int numbers[5]);

// Builds the address text "%d.%d.%d.%d" and the port (the fifth number, else
// the default). Returns 0 when the line has fewer than four numbers, when the
// text would not fit its 19 characters, or when the port is outside 1..65535:
// nothing truncated or wrapped is ever dialled.
int ParseAddressLine(const char* line, char address[kAddressTextSize], uint16_t* port);
