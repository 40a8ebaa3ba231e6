// The console window's title: which instrument a window serves and how far
// its run is, read from the task bar of a bench of several windows.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "report/progress.h"
#include "report/result.h"
#include "ops/flash.h"
#include "platform/memory/memory_platform.h"
#include "tests/memory/memory_link.h"

namespace memtest {
namespace {

struct FirmwareCase {
    uint32_t done;
    uint32_t total;
    uint32_t elapsedMs;
    const char* title;
};

const FirmwareCase kFirmwareCases[] = {
    {0, 1000, 0, "qsaupdate Com3: firmware 0%"},
    {430, 1000, 19999, "qsaupdate Com3: firmware 43%"},               // too early to tell
    {430, 1000, 20000, "qsaupdate Com3: firmware 43%, about 25 s left"},
    {100, 1000, 20000, "qsaupdate Com3: firmware 10%, about 3 min left"},       // 180 s exactly
    {80, 1000, 20000, "qsaupdate Com3: firmware 8%, about 3 min 50 s left"},    // 230 s
    {100, 1000, 80000, "qsaupdate Com3: firmware 10%, about 12 min left"},      // whole minutes from 10 on
    {999, 1000, 300000, "qsaupdate Com3: firmware 99%, about 5 s left"},        // 0.3 s: not yet done
    {1000, 1000, 300000, "qsaupdate Com3: firmware 100%, about 0 s left"},
    {2000, 1000, 300000, "qsaupdate Com3: firmware 100%, about 0 s left"},  // never past the end
    {0, 0, 30000, "qsaupdate Com3: firmware 100%"},
};

TEST(TitleTexts, FirmwareFilesAndEnd) {
    char title[kTitleSize];
    for (const FirmwareCase& c : kFirmwareCases) {
        FirmwareTitle("Com3", c.done, c.total, c.elapsedMs, title);
        EXPECT_STREQ(title, c.title) << c.done << " of " << c.total << " after " << c.elapsedMs << " ms";
    }
    FilesTitle("Com3", 12, 38, title);
    EXPECT_STREQ(title, "qsaupdate Com3: files 12 of 38");
    FilesTitle("10.0.0.7:24007", 1, 38, title);
    EXPECT_STREQ(title, "qsaupdate 10.0.0.7:24007: files 1 of 38");
    EndTitle("Com3", "FAILED", title);
    EXPECT_STREQ(title, "qsaupdate Com3: FAILED");
}

class WindowTitle : public MemoryLink {
protected:
    void SetUp() override {
        OpenCom1();
        NoteRunStart(0);
        NoteSerialLink(3);
        platform::memory::TakeConsoleTitles();
    }
};

// Programming 120 records that each take 200 ms: the title follows the
// progress lines, changes only when its text does, and adds the time left
// once 20 s of programming have passed.
TEST_F(WindowTitle, FollowsTheFirmwareProgrammingWithAnEstimateAfter20s) {
    policy = [](const Seen&) {
        Answer a;
        a.lastByteAfterMs = 200;
        return a;
    };
    const std::string image = RecordImage(120);
    const auto* bytes = reinterpret_cast<const uint8_t*>(image.data());
    ASSERT_EQ(ProgramFlash(session, bytes, static_cast<uint32_t>(image.size()), "Img"), 1) << session.lastError;
    EXPECT_EQ(platform::memory::TakeConsoleTitles(),
              (std::vector<std::string>{"qsaupdate Com3: firmware 0%", "qsaupdate Com3: firmware 41%",
                                        "qsaupdate Com3: firmware 83%, about 5 s left"}));
}

TEST_F(WindowTitle, TheEndIsShownOnceAndTheWindowFlashes) {
    const int before = platform::memory::ConsoleFlashes();
    ShowFileProgress(12, 38);
    ShowFileProgress(12, 38);
    EndRun(RunEnd::Failed, "on batteries");
    EXPECT_EQ(platform::memory::TakeConsoleTitles(),
              (std::vector<std::string>{"qsaupdate Com3: files 12 of 38", "qsaupdate Com3: FAILED"}));
    EXPECT_EQ(platform::memory::ConsoleFlashes(), before + 1);
}

}  // namespace
}  // namespace memtest
