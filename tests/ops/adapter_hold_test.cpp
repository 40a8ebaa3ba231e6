// The adapter's hold as both the update and the /L listing judge it: a
// median over exchanges' excess beyond their wire time, said only well
// above a healthy line's turn around.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ops/adapter_hold.h"

namespace {

struct JudgeCase {
    const char* what;
    std::vector<int32_t> excessUs;
    uint32_t holdUs;
};

TEST(AdapterHoldJudgement, IsTheMedianLessTheTurnAroundAndOnlyAboveTheThreshold) {
    const JudgeCase cases[] = {
        {"none measured", {}, 0},
        {"a healthy paced line", {600, 700, 500, 650, 600}, 0},
        {"just below the threshold", {7999, 7999, 7999, 7999, 7999}, 0},
        {"at the threshold", {8000, 8000, 8000, 8000, 8000}, 8000 - kHealthyTurnaroundUs},
        // Two tries that went unanswered cost their timeouts: the median
        // does not move.
        {"held 16 ms, two timeouts", {16600, 5000000, 16600, 16600, 5000000}, 16000},
        // A mean would be held above the threshold by the one slow check.
        {"healthy but for one", {600, 600, 600, 600, 600, 600, 400000}, 0},
        // A mean would be pulled below it by the few quick ones.
        {"held, a few quick", {16600, 16600, 16600, -200, -200}, 16000},
    };
    for (const JudgeCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int32_t> excess = c.excessUs;
        EXPECT_EQ(AdapterHoldUs(excess.data(), static_cast<int>(excess.size())), c.holdUs);
    }
}

struct ExcessCase {
    uint32_t tookMs;
    uint64_t bytes;
    uint32_t baud;
    int32_t excessUs;
};

TEST(AdapterHoldJudgement, ExcessIsTheRoundTripBeyondTheWireTime) {
    const ExcessCase cases[] = {
        {21, 75, 115200, 21000 - 6510},        // a size query held 16 ms
        {3, 75, 38400, 3000 - 19531},          // quicker than the wire: a coarse tick
        {21, 75, 0, 0},                        // no serial speed: nothing measured
        {UINT32_MAX, 75, 115200, INT32_MAX},   // beyond what the window holds
    };
    for (const ExcessCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.tookMs) + " ms, " + std::to_string(c.bytes) + " bytes at " +
                     std::to_string(c.baud));
        EXPECT_EQ(ExchangeExcessUs(c.tookMs, c.bytes, c.baud), c.excessUs);
    }
}

}  // namespace
