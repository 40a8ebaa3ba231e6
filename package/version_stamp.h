#pragma once
#include <cstdint>

#include "package/update_choices.h"

inline constexpr int kVersionTextSize = 16;

// 1 when the four bytes read from option memory record this package or a
// newer one (and are plausible version bytes at all). The update writes the
// record unless this holds or /F asks for it; the listing reports the same.
int IsPackageStampCurrent(const uint8_t stored[4]);
// 0 when the record was current or has been written (always written with
// choices.force), -1 on failure.
int StampPackageVersion(const UpdateChoices& choices);
// The package's version as a technician reads it: "16.2.10.2".
void PackageVersionText(char (&text)[kVersionTextSize]);
