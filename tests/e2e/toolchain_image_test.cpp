// A package whose image a real toolchain made: a firmware binary packed by
// tools/make_image.py (objcopy, records of 248 data bytes) and built into a
// qsaupdate of its own (tests/toolchain). A whole update from it must leave
// the instrument's flash holding exactly the binary.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/e2e_package.h"
#include "tests/support/e2e_run.h"

namespace e2e {
namespace {

constexpr uint32_t kFlashBase = 0x01000000u;
constexpr uint32_t kAppStart = 0x01004000u;
constexpr size_t kRecordBytes = 248;

// The "programmed BEGIN END" lines of the instrument's flash-ranges.txt.
std::string ProgrammedRanges(const std::string& saveDir) {
    std::istringstream text(testsupport::ReadWholeFile(saveDir + "/flash-ranges.txt"));
    std::string kind, begin, end, ranges;
    while (text >> kind >> begin >> end)
        if (kind == "programmed") ranges += begin + "-" + end + " ";
    return ranges;
}

class ToolchainImage : public E2eTest {};

TEST_F(ToolchainImage, WholeUpdateLeavesTheFlashEqualToTheBinary) {
    const std::string binary = testsupport::ReadWholeFile(QSA_TOOLCHAIN_DIR "/firmware.bin");
    ASSERT_GT(binary.size(), 8u);
    Scenario scenario;
    scenario.updater = QSA_TOOLCHAIN_DIR "/qsaupdate";
    const Outcome run = Run(scenario);
    EXPECT_EQ(run.exitCode, 0) << Tail(run.console);
    EXPECT_EQ(run.simStatus, 0) << "the instrument saw a protocol violation";

    const std::string flash = testsupport::ReadWholeFile(run.saveDir + "/flash.bin");
    const size_t at = kAppStart - kFlashBase;
    ASSERT_GE(flash.size(), at + binary.size());
    EXPECT_TRUE(flash.compare(at, binary.size(), binary) == 0) << "the flash differs from the binary";
    char range[32];
    std::snprintf(range, sizeof range, "%08X-%08X ", kAppStart, kAppStart + static_cast<uint32_t>(binary.size()));
    EXPECT_EQ(ProgrammedRanges(run.saveDir), range);
    EXPECT_EQ(CountRequests(run.requests, "FLASH_RECORD"),
              static_cast<int>((binary.size() + kRecordBytes - 1) / kRecordBytes));
    EXPECT_NE(run.log.find("application.mot  11.04.01.02 to 16.02.10.02 Done Ec:0 Ee:0 Ei:0 Es:0 Eu:0"),
              std::string::npos)
        << Tail(run.log);
    ExpectDrivesHoldPackage(run.saveDir);
}

}  // namespace
}  // namespace e2e
