// Start-up's refusals, in the program itself: device codes that are not
// updated here, and a package that cannot be loaded.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "report/console.h"
#include "app/entry.h"
#include "app/startup.h"
#include "platform/posix/binfile_store.h"
#include "tests/support/raw_peer.h"
#include "tests/support/scratch_folder.h"

namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

TEST(DeviceCode, AcceptedFamiliesAreNamedOthersRefusedWithTheirCode) {
    const struct {
        uint32_t code;
        int result;
        const char* text;
    } cases[] = {
        {0x00010000, 1, "K70 QSA / K70 ZEDu Quenthora Device Code Found\n"},
        {0x000D0000, 1, "K70 DORo Quenthora Device Code Found\n"},
        {0x00050000, 0, "Incorrect Quenthora Device Code of 0x00050000.\n"},
        {0x00000001, 0, "Incorrect Quenthora Device Code of 0x00000001.\n"},
        {0xFFFF0000, 0, "Incorrect Quenthora Device Code of 0xffff0000.\n"},
    };
    for (const auto& c : cases) {
        CaptureStdout();
        const int result = CheckDeviceCode(c.code);
        EXPECT_EQ(GetCapturedStdout(), c.text);
        EXPECT_EQ(result, c.result) << c.text;
    }
}

// The program in a folder of its own, with no serial port it could reach.
class Program : public ::testing::Test {
protected:
    void SetUp() override {
        folder_.emplace("qsa_program_", true);
        for (int n = 1; n <= 8; ++n)
            ports_.push_back(std::make_unique<rawpeer::ScopedEnv>(("QSA_COM" + std::to_string(n)).c_str(), ""));
    }
    void TearDown() override {
        CloseLog();  // start-up leaves it open when it stops the program
        folder_.reset();
    }
    std::string Log() const {
        std::ifstream in(folder_->path() + "/uplog.txt", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::optional<testsupport::ScratchFolder> folder_;
    std::vector<std::unique_ptr<rawpeer::ScopedEnv>> ports_;
};

// A program whose package is missing a file stops before any instrument is
// searched for, naming the file and saying that the package did not load.
TEST_F(Program, PackageThatDoesNotLoadEndsTheRunWithExitOne) {
    static const platform::BinFileEntry kEmptyStore[] = {{0, nullptr, nullptr}};
    const platform::BinFileEntry* previous = platform::UseBinFileStore(kEmptyStore);
    const char* argv[] = {"qsaupdate"};
    CaptureStdout();
    const int exitCode = QsaUpdateMain(1, argv);
    const std::string console = GetCapturedStdout();
    platform::UseBinFileStore(previous);
    EXPECT_EQ(exitCode, 1);
    EXPECT_NE(console.find("Firmware file (application.mot) not found.\n"), std::string::npos) << console;
    EXPECT_NE(console.find("ERROR: Failed to Load All Resources.\n"), std::string::npos) << console;
    EXPECT_EQ(console.find("Searching"), std::string::npos) << console;
    const std::string log = Log();
    EXPECT_NE(log.find("ERROR: Failed to Load All Resources.\r\n"), std::string::npos) << log;
    // No instrument was looked for: the result names no link, and no record
    // row is made.
    const std::string result = "RESULT: FAILED none: Failed to Load All Resources.\r\n";
    ASSERT_GE(log.size(), result.size());
    EXPECT_EQ(log.substr(log.size() - result.size()), result) << log;
    EXPECT_FALSE(std::filesystem::exists("uprecord.csv"));
}

}  // namespace
