#pragma once
// Shared between the pieces of the in-memory layer only.
#include <cstdint>

namespace platform::memory {

void ResetLinkEnds();
void ResetClock(uint32_t startTick);
void ResetConsole();
void ResetStore();
void ResetStop();
// Moves the fake clock on by the given time, as a wait of that length would.
void AdvanceClock(uint32_t milliseconds);

}  // namespace platform::memory
