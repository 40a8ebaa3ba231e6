/*
 * Reads a simulator's timeline.txt into entries and measures how long the host waited after
 * certain replies before anything more reached the instrument. PausesOf pairs each reply with the
 * next arrival, a request or unheard bytes, and files the gap under speed change, erase or reset;
 * ExpectPausesKept then checks every gap against the minimums of a RunPauses. Lines that do not
 * parse are reported as failures and left out.
 */
#include "tests/support/e2e_timeline.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/run_process.h"

namespace e2e {
namespace {

// "12.345 request PING", "12.400 reply PING status=0[ fault=hcs]" or
// "13.000 unheard 32 bytes".
bool ParseEntry(const std::string& line, TimelineEntry* entry) {
    std::istringstream in(line);
    // Every line starts with a time and a kind; "unheard" lines need nothing more.
    if (!(in >> entry->ms >> entry->kind)) return false;
    if (entry->kind == "unheard") return true;
    if (!(in >> entry->command)) return false;
    if (entry->kind == "request") return true;
    if (entry->kind != "reply") return false;
    std::string field;
    // Fields other than status= and fault= are ignored; "status=0" gives 0.
    while (in >> field) {
        if (field.rfind("status=", 0) == 0) entry->status = std::stoi(field.substr(7));
        if (field.rfind("fault=", 0) == 0) entry->faulty = true;
    }
    // A reply is accepted only with a status of 0 or more.
    return entry->status >= 0;
}

// Index of the first arrival (a request or unheard bytes) after position
// i, or -1.
int NextArrival(const std::vector<TimelineEntry>& t, size_t i) {
    // Replies are skipped so the gap measures the host's next transmission, not another reply.
    for (size_t j = i + 1; j < t.size(); ++j)
        if (t[j].kind != "reply") return static_cast<int>(j);
    return -1;
}

// The first request after position i, or null.
const TimelineEntry* NextRequest(const std::vector<TimelineEntry>& t, size_t i) {
    for (size_t j = i + 1; j < t.size(); ++j)
        if (t[j].kind == "request") return &t[j];
    return nullptr;
}

bool IsReplyTo(const TimelineEntry& e, const std::string& command) {
    return e.kind == "reply" && e.command == command;
}

bool CleanReplyTo(const TimelineEntry& e, const std::string& command) {
    return IsReplyTo(e, command) && e.status == 0 && !e.faulty;
}

}  // namespace

std::vector<TimelineEntry> Timeline(const std::string& saveDir) {
    std::vector<TimelineEntry> timeline;
    std::istringstream text(testsupport::ReadWholeFile(saveDir + "/timeline.txt"));
    std::string line;
    while (std::getline(text, line)) {
        TimelineEntry entry;
        if (ParseEntry(line, &entry)) {
            timeline.push_back(entry);
        } else {
            ADD_FAILURE() << "unreadable timeline line: " << line;
        }
    }
    return timeline;
}

HostPauses PausesOf(const std::vector<TimelineEntry>& t) {
    HostPauses pauses;
    for (size_t i = 0; i < t.size(); ++i) {
        const int next = NextArrival(t, i);
        // Only replies followed by some arrival yield a gap.
        if (t[i].kind != "reply" || next < 0) continue;
        // A reply at 100.0 followed by a request at 350.5 gives a gap of 250.5.
        const double gap = t[static_cast<size_t>(next)].ms - t[i].ms;
        const TimelineEntry* following = NextRequest(t, i);
        // Speed-change and erase gaps count only for replies with status 0 and no fault.
        if (CleanReplyTo(t[i], "SET_BAUD")) pauses.afterSpeedChange.push_back(gap);
        // The erase gap counts only when the next request is FLASH_RECORD.
        if (CleanReplyTo(t[i], "ERASE_FLASH") && following && following->command == "FLASH_RECORD")
            pauses.afterErase.push_back(gap);
        // Reset gaps count whatever the reply's status or fault.
        if (IsReplyTo(t[i], "RESET")) pauses.afterReset.push_back(gap);
    }
    return pauses;
}

void ExpectPausesKept(const HostPauses& pauses, const RunPauses& kept) {
    // Each gap must reach its minimum, and every short one is reported separately.
    for (double ms : pauses.afterSpeedChange) EXPECT_GE(ms, kept.afterBaudSwitchMs) << "after a speed change";
    for (double ms : pauses.afterErase) EXPECT_GE(ms, kept.afterEraseMs) << "after the erase";
    for (double ms : pauses.afterReset) EXPECT_GE(ms, kept.afterResetMs) << "after a reset";
}

}  // namespace e2e
