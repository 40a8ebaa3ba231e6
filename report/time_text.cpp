/*
 * Turns calendar seconds and millisecond counts into the short texts that the log and the
 * estimates print, and reads the calendar clock. Each formatter writes into a caller's fixed
 * buffer with snprintf, so overlong output is cut short rather than written past the end.
 */
#include "report/time_text.h"

#include <cstdio>
#include <ctime>

void FormatTimeText(int64_t calendarSeconds, char text[kTimeTextSize]) {
    static constexpr const char* kDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t t = static_cast<std::time_t>(calendarSeconds);
    // cppcheck-suppress localtimeCalled ; one thread; localtime_r is not in the Windows C library
    const std::tm* local = std::localtime(&t);
    // localtime may return null, and the range checks keep tm_wday and tm_mon inside the two name
    // tables before they are used as indexes.
    if (local == nullptr || local->tm_wday < 0 || local->tm_wday > 6 || local->tm_mon < 0 ||
        local->tm_mon > 11) {
        std::snprintf(text, kTimeTextSize, "(unknown time)\n");
        return;
    }
    std::snprintf(text, kTimeTextSize, "%s %s %02d %02d:%02d:%02d %d\n", kDays[local->tm_wday],
                  kMonths[local->tm_mon], local->tm_mday, local->tm_hour, local->tm_min,
                  local->tm_sec, local->tm_year + 1900);
}

// Splits whole seconds into minutes and the seconds left, so 125 gives "2 minutes and 5 seconds".
void FormatDurationText(int64_t seconds, char* text, int size) {
    constexpr int64_t kSecondsPerMinute = 60;
    std::snprintf(text, static_cast<std::size_t>(size), "The operation took %d minutes and %d seconds.\n",
                  static_cast<int>(seconds / kSecondsPerMinute), static_cast<int>(seconds % kSecondsPerMinute));
}

void FormatAboutText(uint64_t milliseconds, char (&text)[kAboutTextSize]) {
    constexpr uint64_t kMsPerSecond = 1000;
    constexpr uint64_t kSecondsPerMinute = 60;
    constexpr uint64_t kSecondsStep = 5;
    constexpr uint64_t kWholeMinutesFrom = 10 * kSecondsPerMinute;
    const uint64_t stepMs = kSecondsStep * kMsPerSecond;
    // Rounds to the nearest 5 s: 42,600 ms gives (42,600 + 2,500) / 5,000 = 9 steps, so 45 s,
    // shown as "about 45 s".
    uint64_t seconds = (milliseconds + stepMs / 2) / stepMs * kSecondsStep;
    // 1 ms would round to 0, so any remaining time shows as at least 5 s.
    if (seconds == 0 && milliseconds > 0) seconds = kSecondsStep;
    const auto minutes = static_cast<unsigned long long>(seconds / kSecondsPerMinute);
    const auto rest = static_cast<unsigned long long>(seconds % kSecondsPerMinute);
    // Checked on the rounded seconds, but the minutes come from the raw milliseconds: 749,000 ms
    // rounds to 750 s, and (749,000 + 30,000) / 60,000 gives "about 12 min".
    if (seconds >= kWholeMinutesFrom) {
        const uint64_t msPerMinute = kSecondsPerMinute * kMsPerSecond;
        const auto nearest = static_cast<unsigned long long>((milliseconds + msPerMinute / 2) / msPerMinute);
        std::snprintf(text, sizeof text, "about %llu min", nearest);
    } else if (minutes == 0) {
        std::snprintf(text, sizeof text, "about %llu s", rest);
    } else if (rest == 0) {
        std::snprintf(text, sizeof text, "about %llu min", minutes);
    } else {
        std::snprintf(text, sizeof text, "about %llu min %llu s", minutes, rest);
    }
}

int64_t CalendarNow() { return static_cast<int64_t>(std::time(nullptr)); }
