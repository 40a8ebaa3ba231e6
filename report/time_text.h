#pragma once
#include <cstdint>

inline constexpr int kTimeTextSize = 32;
inline constexpr int kDurationTextSize = 96;

// Local time as "Sun Dec 06 01:08:30 2026\n": the C library's asctime form,
// but with the day of the month always two digits.
void FormatTimeText(int64_t calendarSeconds, char text[kTimeTextSize]);
// Calendar time now, whole seconds.
int64_t CalendarNow();
// "The operation took %d minutes and %d seconds.\n" for a run of this many
// whole seconds.
void FormatDurationText(int64_t seconds, char* text, int size);
