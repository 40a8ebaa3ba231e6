#pragma once
// The pauses the host kept, read from the instrument's timeline.txt (its
// --save folder): when each request came in and each reply went out.
#include <string>
#include <vector>

#include "ops/pauses.h"
#include "tests/quick_updater/quick_pauses.h"

namespace e2e {

struct TimelineEntry {
    double ms = 0;
    std::string kind;      // "request", "reply" or "unheard" (bytes it could not hear)
    std::string command;   // "PING", "SET_BAUD", ...; empty for unheard bytes
    int status = -1;       // replies only
    bool faulty = false;   // a reply the instrument damaged or withheld on purpose
};

std::vector<TimelineEntry> Timeline(const std::string& saveDir);

// Milliseconds from a reply to whatever the host sent next (heard or not),
// for the replies after which it must hold off: an accepted speed change
// (the instrument switches its line), the last erase before the first
// flash record, and a reset that was followed by more.
struct HostPauses {
    std::vector<double> afterSpeedChange;
    std::vector<double> afterErase;
    std::vector<double> afterReset;
};
HostPauses PausesOf(const std::vector<TimelineEntry>& timeline);

// Each pause at least as long as the updater that ran keeps it: by default
// the end-to-end runs' (UpdaterPath()), kInstrumentPauses for the shipped
// program (ShippedUpdaterPath()).
void ExpectPausesKept(const HostPauses& pauses, const RunPauses& kept = kQuickPauses);

}  // namespace e2e
