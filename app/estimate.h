#pragma once
// How long an update would take, for the /L listing: the wire time of the
// requests and replies of the due rows at 115200 baud (10 bits a byte), the
// turn around of each exchange, and the fixed pauses. The instrument's own
// work (erasing above all) is not known here and is left out, so a paced
// simulator comes within a few percent; a serial adapter that holds replies
// back is measured and named during the update (ops/flash.cpp).
#include <cstdint>

struct PackageEntry;

// Line time of writing this row (the erase pause included for the image).
uint64_t RowUpdateMs(const PackageEntry& row);
// The pauses every update keeps: the speed switch and the search after it
// (serial only), the final reset, and the restart after programming from
// the boot loader.
uint64_t FixedUpdateMs(bool serialLink, bool firmwareFromBootLoader);
