#pragma once
#include "ops/flash.h"
#include "package/update_choices.h"

// /L: what the instrument holds against the package, row by row, with the
// verdict an update would reach, using read requests only. Returns the exit
// code: 0 when every row could be read and the update would not be
// refused, 1 otherwise.
int RunListing();

// Room for the gate that would stop the update, with its reason.
inline constexpr int kRefusalSize = kFlashFitTextSize + 64;

// The listing's closing count.
struct ListingCount {
    int rows = 0;
    int due = 0;
    int unreadable = 0;
    const char* stamp = "unknown";  // "current", "old" or "unknown"
    char refusal[kRefusalSize] = {};  // why the update would stop; empty when it would not
};
// The listing itself (identification, one line per row, the stamp, the
// count), without the run's end; the check after a restart uses it too.
// Rows and stamp are judged with choices.force as the update would.
ListingCount ListInstrument(const UpdateChoices& choices);
