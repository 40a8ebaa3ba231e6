#pragma once
// How long an update would take, for the /L listing: the wire time of the
// requests and replies of the due rows at 115200 baud (10 bits a byte), the
// turn around of each exchange, and the fixed pauses. The instrument's own
// work (erasing above all) is not known here and is left out, so a paced
// simulator comes within a few percent. A serial adapter that holds replies
// back adds its hold to every exchange: the listing measures it on its own
// row checks (ops/adapter_hold.h) and passes it in.
#include <cstdint>

struct PackageEntry;

// What an exchange, or a row's exchanges, put on the line: bytes both ways,
// headers included, and how many exchanges they take.
struct LineLoad {
    uint64_t bytes = 0;
    uint64_t exchanges = 0;
};

// Line time of writing this row (the erase pause included for the image),
// each exchange held back heldUsPerExchange beyond a healthy turn around.
uint64_t RowUpdateMs(const PackageEntry& row, uint64_t heldUsPerExchange);
// What checking the row puts on the line: the size query of a file the
// update may write, and the header read of a versioned one found present
// (present: the size query gave a size above 0). Nothing for the rows the
// update writes without asking.
LineLoad RowCheckLoad(const PackageEntry& row, bool present);
// The pauses every update keeps: the speed switch and the search after it
// (serial only), the final reset, and the restart after programming from
// the boot loader.
uint64_t FixedUpdateMs(bool serialLink, bool firmwareFromBootLoader);
