// A package whose image a real toolchain made: a firmware binary packed by
// tools/make_image.py (objcopy, records of 248 data bytes) and built into a
// qsaupdate of its own (tests/toolchain). A whole update from it must leave
// the instrument's flash holding exactly the binary. The same package with
// one line deep in the image spoiled must stop the run before the
// instrument hears anything.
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

TEST_F(ToolchainImage, SpoiledLineDeepInTheImageStopsTheRunBeforeAnythingIsSent) {
    Scenario scenario;
    scenario.updater = QSA_TOOLCHAIN_DIR "/refused/qsaupdate";
    const Outcome run = Run(scenario);
    EXPECT_EQ(run.exitCode, 1) << Tail(run.console);
    EXPECT_NE(run.console.find("ERROR: The firmware image (application.mot) is refused at line 300: the record's "
                               "checksum is wrong.\n"),
              std::string::npos)
        << Tail(run.console);
    EXPECT_NE(run.log.find("ERROR: Failed to Load All Resources.\r\n"), std::string::npos) << run.log;
    EXPECT_TRUE(run.requests.empty()) << "the instrument received " << run.requests.size() << " requests";
    ExpectFlashUntouched(run.saveDir);
}

// The image loaded from 0x010F0000 (tests/toolchain/outside) reaches past
// the end of a 1 MByte flash: its record at 0x010FFFC0, on line 266 (the S0
// header is line 1), runs to 0x011000B7.
constexpr char kOutsideUpdater[] = QSA_TOOLCHAIN_DIR "/outside/qsaupdate";
constexpr char kOutsideReason[] =
    "line 266 writes 0x010FFFC0 to 0x011000B7, outside 0x01004000 to 0x010FFFFF, the area erased on the Intel B3 1 "
    "MByte flash";

Scenario OnFlash(const char* flashId) {
    Scenario scenario;
    scenario.updater = kOutsideUpdater;
    scenario.instrument = {"--ident", std::string("flash=") + flashId};
    return scenario;
}

TEST_F(ToolchainImage, ImagePastTheEndOfASmallFlashIsRefusedBeforeTheErase) {
    Scenario scenario = OnFlash("0089/8893");  // Intel B3 1 MByte
    const Outcome run = Run(scenario);
    EXPECT_EQ(run.exitCode, 1) << Tail(run.console);
    EXPECT_EQ(run.simStatus, 0);
    EXPECT_NE(run.log.find(std::string("ERROR: The firmware image does not fit this instrument: ") + kOutsideReason +
                           ". Nothing was erased.\r\n"),
              std::string::npos)
        << Tail(run.log);
    EXPECT_EQ(CountRequests(run.requests, "ERASE_FLASH"), 0);
    EXPECT_EQ(CountRequests(run.requests, "FLASH_RECORD"), 0);
    EXPECT_EQ(CountRequests(run.requests, "FILE_WRITE"), 0);
    ExpectFlashUntouched(run.saveDir);
    EXPECT_EQ(UpdateStates(run.saveDir), (std::vector<std::string>{"00000000", "00000001"}));

    // /L says so before anything is tried.
    scenario.args = {"/L"};
    const Outcome listed = Run(scenario);
    EXPECT_EQ(listed.exitCode, 1) << Tail(listed.console);
    EXPECT_NE(listed.log.find(std::string("The update would be refused: the firmware image does not fit this "
                                          "instrument: ") +
                              kOutsideReason + "; nothing would be updated\r\n"),
              std::string::npos)
        << Tail(listed.log);
}

// The same image on a 2 MByte flash lies wholly in the erased area.
TEST_F(ToolchainImage, ImageLoadedHighFitsALargerFlash) {
    const Outcome run = Run(OnFlash("0089/8891"));  // Intel B3 2 MByte
    EXPECT_EQ(run.exitCode, 0) << Tail(run.log);
    EXPECT_EQ(run.simStatus, 0) << "the instrument saw a protocol violation";
    const std::string binary = testsupport::ReadWholeFile(QSA_TOOLCHAIN_DIR "/firmware.bin");
    const std::string flash = testsupport::ReadWholeFile(run.saveDir + "/flash.bin");
    const size_t at = 0x010F0000u - kFlashBase;
    ASSERT_GE(flash.size(), at + binary.size());
    EXPECT_TRUE(flash.compare(at, binary.size(), binary) == 0) << "the flash differs from the binary";
}

}  // namespace
}  // namespace e2e
