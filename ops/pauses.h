#pragma once
// The fixed waits of a run: the instrument switches its line after it has
// answered a speed change, settles its flash after an erase, and is deaf
// while it restarts. None of them is signalled on the wire, so the host
// simply waits.
#include <cstdint>

inline constexpr uint32_t kBaudSwitchPauseMs = 1500;
inline constexpr uint32_t kAfterErasePauseMs = 1000;
inline constexpr uint32_t kResetPauseMs = 10000;

struct RunPauses {
    uint32_t afterBaudSwitchMs;
    uint32_t afterEraseMs;
    uint32_t afterResetMs;
};

inline constexpr RunPauses kInstrumentPauses{kBaudSwitchPauseMs, kAfterErasePauseMs, kResetPauseMs};

// The pauses this program keeps. The build links ops/run_pauses.cpp, the
// instrument's own; a program whose target sets the CMake property
// QSA_QUICK_PAUSES links shorter ones instead, for a simulated instrument
// that is ready sooner (the end-to-end tests' updater, tests/quick_updater).
extern const RunPauses kRunPauses;
