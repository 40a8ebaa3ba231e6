#pragma once
// The pauses of the end-to-end runs' qsaupdate. Every whole run against the
// simulator waited the instrument's 10 s after its final reset (and 1.5 s
// after each speed change, 1 s after each erase), once natively and again
// under the sanitizers: most of the test time was sleep. The simulator is
// ready sooner, but not at once: the pause after a reset stays above its
// default deafness after a reset (2000 ms), so the updater never talks into
// it. The instrument's own pauses are pinned on the memory platform and
// kept by the shipped qsaupdate, which some whole runs still use.
#include "ops/pauses.h"

namespace e2e {

inline constexpr RunPauses kQuickPauses{200, 100, 2500};

}  // namespace e2e
