#pragma once
// How long an update would take, for the /L listing: the wire time of the
// requests and replies of the due rows at 115200 baud (10 bits a byte) plus
// the fixed pauses. The instrument's own processing time is not known here
// and is left out, so the estimate is a lower bound that the simulator's
// paced runs come close to.
#include <cstdint>

struct PackageEntry;

// Wire time of writing this row (the erase pause included for the image).
uint64_t RowUpdateMs(const PackageEntry& row);
// The pauses every update keeps: the speed switch (serial only), the final
// reset, and the restart after programming from the boot loader.
uint64_t FixedUpdateMs(bool serialLink, bool firmwareFromBootLoader);
// Whole minutes, rounded up, at least 1.
int EstimateMinutes(uint64_t milliseconds);
