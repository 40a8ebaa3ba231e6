// The package record in the instrument's option memory: when it is written,
// what is written, and what the log says, against the record it holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/packet.h"
#include "link/serial_link.h"
#include "link/session.h"
#include "package/version_stamp.h"
#include "tests/ops/wire_fixture.h"

namespace {

using opswire::Bytes;
using opswire::WirePacket;

constexpr uint32_t kTestBaud = 115200;
const Bytes kPackageBytes = {16, 2, 10, 2};
constexpr char kUpToDate[] = "Package Already Up To Date\n";
constexpr char kUpgraded[] = "Package Version Upgraded to 16.2.10.2\n";
constexpr char kCannot[] = "Cannot Update Package Version\n";

// One record case: the four bytes the instrument holds, whether /F is set, whether the read or
// write request is refused with a command error, whether any write is expected, the result code
// and the exact output.
struct StampCase {
    const char* name;
    Bytes stored;
    bool forced;
    bool readFails;
    bool writeFails;
    bool written;  // the package bytes were sent
    int result;
    // Compared whole, so any extra or missing line fails the case, not just a changed one.
    std::string logged;  // the whole output
};

void PrintTo(const StampCase& c, std::ostream* out) { *out << c.name; }

class Stamp : public opswire::WireTest, public ::testing::WithParamInterface<StampCase> {
protected:
    // The stamp goes through the one process-wide session, so each case opens the pty there and
    // TearDown closes it again before the next case.
    void SetUp() override {
        ASSERT_TRUE(peer.ok());
        ASSERT_EQ(OpenComPort(theSession.serialHandle, 1, kTestBaud), 1);
        theSession.swapBytes = 1;
        theSession.linkIsTcp = 0;
    }
    void TearDown() override {
        CloseLink(theSession);
    }
};

TEST_P(Stamp, WritesThePackageRecordOnlyWhenItIsNotCurrent) {
    const StampCase& c = GetParam();
    UpdateChoices choices;
    choices.force = c.forced ? 1 : 0;
    // The read reply carries the stored bytes even when its status is an error, so a failing case
    // proves the stamp ignores a refused read's payload.
    auto instrument = [&c](const WirePacket& r) {
        if (r.command() == CMD_READ_OPT_MEM)
            return opswire::Reply(r, true, c.readFails ? opswire::kStatusCommandError : 0, c.stored);
        if (r.command() == CMD_WRITE_OPT_MEM && c.writeFails) return opswire::Reply(r, true, opswire::kStatusCommandError);
        return opswire::Reply(r, true);
    };
    opswire::CapturedOutput output;
    int result = 0;
    // Exchange runs the stamp against the responder and returns every request the instrument
    // received, in order.
    auto requests = Exchange(true, instrument, [&] { result = StampPackageVersion(choices); });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(output.Take(), c.logged);
    // Only whether any write happened is checked, not how many, but every write seen must be 8
    // bytes long with the package record in its last four.
    int writes = 0;
    for (const WirePacket& r : requests) {
        if (r.command() != CMD_WRITE_OPT_MEM) continue;
        ++writes;
        ASSERT_EQ(r.payload.size(), 8u);
        EXPECT_EQ(Bytes(r.payload.begin() + 4, r.payload.end()), kPackageBytes) << "stored in this byte order";
    }
    EXPECT_EQ(writes > 0, c.written);
}

// A failed exchange logs one of these lines before kCannot, as the ReadFails and WriteFails cases
// show.
const std::string kReadError = "ERROR: ReadOptMem: Transmit:Command Error\n";
const std::string kWriteError = "ERROR: WriteOptMem: Transmit:Command Error\n";

INSTANTIATE_TEST_SUITE_P(
    Records, Stamp,
    ::testing::Values(
        StampCase{"Current", {16, 2, 10, 2}, false, false, false, false, 0, kUpToDate},
        StampCase{"Empty", {0, 0, 0, 0}, false, false, false, true, 0, kUpgraded},
        StampCase{"OneStepOlder", {16, 2, 10, 1}, false, false, false, true, 0, kUpgraded},
        StampCase{"Erased", {0xFF, 0xFF, 0xFF, 0xFF}, false, false, false, true, 0, kUpgraded},
        // A later package's record is left alone.
        StampCase{"NewerPlausible", {17, 1, 3, 4}, false, false, false, false, 0, kUpToDate},
        StampCase{"NewerPlausibleLastByte", {16, 2, 10, 99}, false, false, false, false, 0, kUpToDate},
        // Newer as a number, but no release carries a byte above 99.
        StampCase{"ByteAbove99First", {100, 0, 0, 0}, false, false, false, true, 0, kUpgraded},
        StampCase{"ByteAbove99Last", {16, 2, 10, 100}, false, false, false, true, 0, kUpgraded},
        // Each byte's own limit: major 31, minor 9, build 12, patch 99.
        StampCase{"FirstByteAbove31", {32, 0, 0, 0}, false, false, false, true, 0, kUpgraded},
        StampCase{"SecondByteAbove9", {16, 10, 0, 0}, false, false, false, true, 0, kUpgraded},
        StampCase{"ThirdByteAbove12", {16, 2, 13, 0}, false, false, false, true, 0, kUpgraded},
        StampCase{"EveryByteAtItsLimit", {31, 9, 12, 99}, false, false, false, false, 0, kUpToDate},
        StampCase{"ForcedOverCurrent", {16, 2, 10, 2}, true, false, false, true, 0, kUpgraded},
        StampCase{"ForcedOverNewer", {17, 1, 3, 4}, true, false, false, true, 0, kUpgraded},
        StampCase{"ReadFails", {16, 2, 10, 1}, false, true, false, false, -1, kReadError + kCannot},
        StampCase{"ReadFailsForced", {16, 2, 10, 1}, true, true, false, false, -1, kReadError + kCannot},
        StampCase{"WriteFails", {0, 0, 0, 0}, false, false, true, true, -1, kWriteError + kCannot}),
    [](const ::testing::TestParamInfo<StampCase>& info) { return info.param.name; });

}  // namespace
