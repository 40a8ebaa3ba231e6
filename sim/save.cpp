// The instrument's state as files, for comparing it with the package.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "sim/sim.h"

namespace sim {
namespace {

// Truncates any existing file and reports the stream's state after the write, so a failed open or
// a short write both give false; a size of 0 leaves an empty file.
bool WriteFile(const std::filesystem::path& path, const void* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(out);
}

bool WriteText(const std::filesystem::path& path, const std::string& text) {
    return WriteFile(path, text.data(), text.size());
}

// Each entry is followed by a newline, the last one included; an empty list gives an empty string.
std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// Runs of cells in one state, as "programmed 01004000 01004100" (end excluded).
std::string FlashRanges(const FlashModel& f) {
    // Each pass finds the run of cells equal to cells[i], with j one past its end, so every cell
    // belongs to exactly one run. With cells old, old, erased, erased, programmed from base B, the
    // old run prints nothing and the output is "erased B+2 B+4" and "programmed B+4 B+5". Any
    // state other than CELL_OLD and CELL_ERASED prints as programmed.
    std::string text;
    size_t i = 0;
    while (i < f.cells.size()) {
        size_t j = i;
        while (j < f.cells.size() && f.cells[j] == f.cells[i]) ++j;
        if (f.cells[i] != CELL_OLD) {
            char line[64];
            std::snprintf(line, sizeof line, "%s %08X %08X\n",
                          f.cells[i] == CELL_ERASED ? "erased" : "programmed",
                          static_cast<unsigned>(f.base + i), static_cast<unsigned>(f.base + j));
            text += line;
        }
        // j is at least i + 1 here, so the loop always advances.
        i = j;
    }
    return text;
}

std::string UpdateStates(const std::vector<uint32_t>& values) {
    std::string text;
    char line[16];
    for (uint32_t v : values) {
        // Eight zero-padded hex digits per value, one line each.
        std::snprintf(line, sizeof line, "%08X\n", static_cast<unsigned>(v));
        text += line;
    }
    return text;
}

// "<ms> request <COMMAND>", "<ms> reply <COMMAND> status=<n>[ fault=<kind>]"
// and "<ms> unheard <n> bytes", in milliseconds since the instrument
// started, to the microsecond.
std::string Timeline(const std::vector<TimelineEvent>& events) {
    std::string text;
    char line[128];
    for (const TimelineEvent& e : events) {
        // e.us counts microseconds, and %.3f keeps three decimals: 1234567 us prints as 1234.567.
        double ms = static_cast<double>(e.us) / 1000.0;
        switch (e.kind) {
            case TimelineKind::Request:
                std::snprintf(line, sizeof line, "%.3f request %s\n", ms, CommandName(e.code));
                break;
            case TimelineKind::Reply:
                // The fault suffix is written only when e.fault is non-null.
                std::snprintf(line, sizeof line, "%.3f reply %s status=%u%s%s\n", ms, CommandName(e.code),
                              static_cast<unsigned>(e.status), e.fault ? " fault=" : "", e.fault ? e.fault : "");
                break;
            case TimelineKind::Unheard:
                std::snprintf(line, sizeof line, "%.3f unheard %zu bytes\n", ms, e.bytes);
                break;
        }
        text += line;
    }
    return text;
}

}  // namespace

std::string InstrumentReport(const InstrumentState& s) {
    char text[256];
    // The fixed counters fit the 256-byte buffer. Clock and violation lines are appended as
    // strings because their count is unbounded.
    std::snprintf(text, sizeof text,
                  "requests %zu\nignored-bytes %zu\nresets %u\nviolations %zu\nlower-bound-ms %llu\n",
                  s.requests.size(), s.ignoredBytes, static_cast<unsigned>(s.resets), s.violations.size(),
                  static_cast<unsigned long long>(s.lowerBoundMs));
    std::string report = text;
    if (s.clockSet) report += "clock-seconds " + std::to_string(s.clockSeconds) + "\n";
    for (const std::string& v : s.violations) report += "violation " + v + "\n";
    return report;
}

bool SaveInstrumentState(const InstrumentState& s, const std::string& folder, std::string* error) {
    namespace fs = std::filesystem;
    fs::path dir(folder);
    std::error_code ec;
    // An existing folder is not an error; only a failure to create one sets ec.
    fs::create_directories(dir, ec);
    bool ok = !ec;
    // The && chain stops at the first failure. Files already written stay in the folder.
    ok = ok && WriteFile(dir / "flash.bin", s.flash.bytes.data(), s.flash.bytes.size());
    ok = ok && WriteText(dir / "flash-ranges.txt", FlashRanges(s.flash));
    ok = ok && SaveDrive((dir / "a").string(), s.driveA) && SaveDrive((dir / "b").string(), s.driveB);
    ok = ok && WriteFile(dir / "optmem.bin", s.optMem, sizeof s.optMem);
    ok = ok && WriteText(dir / "updatestate.txt", UpdateStates(s.updateStates));
    ok = ok && WriteText(dir / "requests.txt", Lines(s.requests));
    ok = ok && WriteText(dir / "timeline.txt", Timeline(s.timeline));
    ok = ok && WriteText(dir / "report.txt", InstrumentReport(s));
    // error is written only on failure, so it may be null when saving succeeds.
    if (!ok) *error = "cannot save the instrument's state in " + folder;
    return ok;
}

}  // namespace sim
