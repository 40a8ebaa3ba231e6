#pragma once
#include <cstdint>

// 1 when the four bytes read from option memory record this package or a
// newer one (and are plausible version bytes at all). The update writes the
// record unless this holds or /F asks for it; the listing reports the same.
int IsPackageStampCurrent(const uint8_t stored[4]);
// 0 when the record was current or has been written, -1 on failure.
int StampPackageVersion();
