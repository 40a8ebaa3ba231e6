// The start and finish times and the duration line a run prints.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "report/time_text.h"
#include "tests/support/raw_peer.h"

namespace {

struct TimeCase {
    const char* zone;
    int64_t seconds;
    const char* text;
};

class TimeText : public ::testing::TestWithParam<TimeCase> {};

// asctime's form, except that a day below 10 is written with a zero.
TEST_P(TimeText, IsLocalTimeInAsctimeFormWithATwoDigitDay) {
    const TimeCase& c = GetParam();
    char text[kTimeTextSize];
    {
        rawpeer::ScopedEnv zone("TZ", c.zone);
        tzset();
        FormatTimeText(c.seconds, text);
    }
    tzset();
    EXPECT_EQ(std::string(text), c.text);
}

INSTANTIATE_TEST_SUITE_P(Moments, TimeText,
                         ::testing::Values(TimeCase{"UTC0", 1796519310, "Sun Dec 06 01:08:30 2026\n"},
                                           TimeCase{"CET-1CEST,M3.5.0,M10.5.0/3", 1796519310,
                                                    "Sun Dec 06 02:08:30 2026\n"},
                                           TimeCase{"UTC0", 1709251199, "Thu Feb 29 23:59:59 2024\n"},
                                           TimeCase{"UTC0", 915926400, "Sun Jan 10 00:00:00 1999\n"}));

TEST(DurationText, SplitsWholeSecondsIntoMinutesAndSeconds) {
    const struct {
        int64_t seconds;
        const char* text;
    } cases[] = {
        {125, "The operation took 2 minutes and 5 seconds.\n"},
        {59, "The operation took 0 minutes and 59 seconds.\n"},
        {3600, "The operation took 60 minutes and 0 seconds.\n"},
    };
    for (const auto& c : cases) {
        char text[kDurationTextSize];
        FormatDurationText(c.seconds, text, kDurationTextSize);
        EXPECT_EQ(std::string(text), c.text);
    }
}

// Seconds where whole minutes would be off by a fifth, whole minutes where
// seconds would be noise; nothing left is the only "0 s".
TEST(AboutText, SaysSecondsBelowTenMinutesAndWholeMinutesFromThere) {
    const struct {
        uint64_t ms;
        const char* text;
    } cases[] = {
        {0, "about 0 s"},
        {1, "about 5 s"},
        {42400, "about 40 s"},
        {42500, "about 45 s"},
        {59999, "about 1 min"},
        {315000, "about 5 min 15 s"},
        {317400, "about 5 min 15 s"},
        {597499, "about 9 min 55 s"},
        {597500, "about 10 min"},
        {629999, "about 10 min"},
        {630000, "about 11 min"},
        {540000000000ULL, "about 9000000 min"},
    };
    for (const auto& c : cases) {
        char text[kAboutTextSize];
        FormatAboutText(c.ms, text);
        EXPECT_EQ(std::string(text), c.text) << c.ms << " ms";
    }
}

}  // namespace
