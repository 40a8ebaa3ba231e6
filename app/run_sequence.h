#pragma once
#include <cstdint>

// Format-only runs, or the baud switch, the gates, identification, the
// update, the stamp and the reset. Returns the exit code.
int RunSequence(int64_t startTime);
