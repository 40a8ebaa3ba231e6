// The instrument's clock value: wall-clock seconds since the start of 1998.
#include <gtest/gtest.h>

#include <ctime>

#include "ops/control.h"
#include "tests/support/raw_peer.h"

namespace {

struct ClockCase {
    const char* zone;
    int year, month, day, hour, minute, second;
    long long expected;
};

class ClockValue : public ::testing::TestWithParam<ClockCase> {};

// Zones with daylight saving in summer: the value must not move by an hour.
TEST_P(ClockValue, CountsEveryDayAs86400Seconds) {
    const ClockCase& c = GetParam();
    {
        rawpeer::ScopedEnv zone("TZ", c.zone);
        tzset();
        EXPECT_EQ(ClockValueSince1998(c.year, c.month, c.day, c.hour, c.minute, c.second), c.expected);
    }
    tzset();
}

INSTANTIATE_TEST_SUITE_P(
    Zones, ClockValue,
    ::testing::Values(ClockCase{"UTC0", 1998, 1, 2, 0, 0, 30, 86430},
                      ClockCase{"CET-1CEST,M3.5.0,M10.5.0/3", 1998, 1, 2, 0, 0, 30, 86430},
                      ClockCase{"UTC0", 2010, 7, 1, 12, 0, 0, 394372800},
                      ClockCase{"CET-1CEST,M3.5.0,M10.5.0/3", 2010, 7, 1, 12, 0, 0, 394372800},
                      ClockCase{"EST5EDT,M3.2.0,M11.1.0", 2010, 7, 1, 12, 0, 0, 394372800},
                      ClockCase{"CET-1CEST,M3.5.0,M10.5.0/3", 2010, 1, 1, 12, 0, 0, 378734400},
                      ClockCase{"UTC0", 1998, 1, 1, 0, 0, 0, 0}));

}  // namespace
