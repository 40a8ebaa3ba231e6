#pragma once
#include <cstdint>

inline constexpr int kTimeTextSize = 32;
inline constexpr int kDurationTextSize = 96;
inline constexpr int kAboutTextSize = 32;

// Local time as "Sun Dec 06 01:08:30 2026\n": the C library's asctime form,
// but with the day of the month always two digits.
void FormatTimeText(int64_t calendarSeconds, char text[kTimeTextSize]);
// Calendar time now, whole seconds.
int64_t CalendarNow();
// "The operation took %d minutes and %d seconds.\n" for a run of this many
// whole seconds.
void FormatDurationText(int64_t seconds, char* text, int size);
// A time still to come, as the estimates say it: "about 40 s", "about 5 min
// 15 s" (to the nearest 5 s below 10 min, where whole minutes would be off
// by up to a fifth), "about 12 min" (to the nearest minute from 10 min on).
// Any time above zero is at least "about 5 s": only nothing left is "0 s".
void FormatAboutText(uint64_t milliseconds, char (&text)[kAboutTextSize]);
