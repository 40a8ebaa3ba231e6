// The output channels against the real log file in a scratch folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "report/console.h"
#include "platform/append_file.h"
#include "tests/support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Each test runs in its own empty working folder, where uplog.txt lives.
class LogFolder : public testing::Test {
protected:
    void SetUp() override { folder_.emplace("qsa_log", true); }
    void TearDown() override {
        CloseLog();
        folder_.reset();
    }
    static std::string Log() {
        std::ifstream in(kLogFileName, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static bool LogExists() { return fs::exists(kLogFileName); }

private:
    std::optional<testsupport::ScratchFolder> folder_;
};

TEST_F(LogFolder, LogPrintShowsTextVerbatimAndStoresLineFeedsAsCrLf) {
    CaptureStdout();
    LogPrint("Existing %s is V%d.%d.%d.%d\n", "a:100%d%s.sqsa", 13, 10, 30, 1);
    LogPrint("Found on Com #%d.          \n\n", 3);
    const std::string console = GetCapturedStdout();

    EXPECT_EQ(console, "Existing a:100%d%s.sqsa is V13.10.30.1\nFound on Com #3.          \n\n");
    // Readable without CloseLog: every message is flushed as it is logged.
    EXPECT_EQ(Log(), "Existing a:100%d%s.sqsa is V13.10.30.1\r\nFound on Com #3.          \r\n\r\n");
}

TEST_F(LogFolder, RunsAppendToEarlierLogAndSecondCloseIsHarmless) {
    {
        std::ofstream earlier(kLogFileName, std::ios::binary);
        earlier << "earlier run\r\n";
    }
    CaptureStdout();
    LogPrint("first\n");
    CloseLog();
    CloseLog();
    LogPrint("second\n");
    CloseLog();
    GetCapturedStdout();

    EXPECT_EQ(Log(), "earlier run\r\nfirst\r\nsecond\r\n");
}

TEST_F(LogFolder, UnopenableLogLeavesConsoleOutputAndIsRetriedLater) {
    fs::create_directory(kLogFileName);  // fails to open even for root
    CaptureStdout();
    LogPrint("not logged %d\n", 1);
    fs::remove(kLogFileName);
    LogPrint("logged %d\n", 2);
    const std::string console = GetCapturedStdout();

    EXPECT_EQ(console, "not logged 1\nlogged 2\n");
    EXPECT_EQ(Log(), "logged 2\r\n");
}

TEST_F(LogFolder, StatusLineEndsInCarriageReturnAndNeverTouchesTheLog) {
    CaptureStdout();
    StatusPrint("Looking for K70QSA at %s:%d\r\n", "10.0.0.%d", 24007);
    EXPECT_EQ(GetCapturedStdout(), "Looking for K70QSA at 10.0.0.%d:24007\r\n\r");
    EXPECT_FALSE(LogExists());

    CaptureStdout();
    LogPrint("logged\n");
    StatusPrint("Programming %d%%", 50);
    ConsolePrint("prompt: ");
    EXPECT_EQ(GetCapturedStdout(), "logged\nProgramming 50%\rprompt: ");
    EXPECT_EQ(Log(), "logged\r\n");
}

TEST_F(LogFolder, OverLongTextsAreCutAt1023Characters) {
    const std::string longText(3000, 'x');
    const std::string cut(kConsoleBufferSize - 1, 'x');
    CaptureStdout();
    LogPrint("%s\n", longText.c_str());
    StatusPrint("%s", longText.c_str());
    ConsolePrint("%s", longText.c_str());
    EXPECT_EQ(GetCapturedStdout(), cut + cut + "\r" + cut);
    EXPECT_EQ(Log(), cut);
}

// The run's result stands on a line of its own on the console: after an
// open prompt or a status line it gets a line feed first, the console's
// alone; the log keeps the bytes it was given.
TEST_F(LogFolder, TheResultLineStartsALineOfItsOwnOnTheConsoleOnly) {
    struct Case {
        const char* name;
        void (*before)();
        const char* shown;  // the console from the case's output to the result
    };
    const Case cases[] = {
        {"a logged line", [] { LogPrint("Found.          \n"); }, "Found.          \nRESULT\n"},
        {"an open prompt", [] { ConsolePrint("Enter IP Address: "); }, "Enter IP Address: \nRESULT\n"},
        {"a status line", [] { StatusPrint("Looking for Device on Com%d", 3); },
         "Looking for Device on Com3\r\nRESULT\n"},
        {"a status line covered by a message", [] {
             StatusPrint("Searching");
             LogPrint("Found          \n");
         }, "Searching\rFound          \nRESULT\n"},
        {"a status text with its own line end", [] { StatusPrint("Looking for K70QSA at %s\r\n", "10.0.0.7"); },
         "Looking for K70QSA at 10.0.0.7\r\n\rRESULT\n"},
        {"an open prompt, then nothing", [] {
             ConsolePrint("Enter IP Address: ");
             ConsolePrint("%s", "");
         }, "Enter IP Address: \nRESULT\n"},
        {"an answered key", [] {
             ConsolePrint("Do you want to proceed? (Y or N):");
             ConsolePrint("\n");
         }, "Do you want to proceed? (Y or N):\nRESULT\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CloseLog();
        std::filesystem::remove(kLogFileName);
        CaptureStdout();
        c.before();
        ConsoleToFreshLine();
        LogPrint("RESULT\n");
        ConsoleToFreshLine();
        EXPECT_EQ(GetCapturedStdout(), c.shown);
        const std::string log = Log();
        ASSERT_GE(log.size(), 8u);
        EXPECT_EQ(log.substr(log.size() - 8), "RESULT\r\n");
        EXPECT_EQ(log.find("\r\n\r\n"), std::string::npos) << log;
    }
}

// Several updaters share one log: a write through any open lands at the end
// of the file as it is then.
TEST_F(LogFolder, AppendsThroughTwoOpensLandAtTheEndInOrder) {
    const platform::AppendFile a = platform::AppendFileOpen("shared.txt");
    const platform::AppendFile b = platform::AppendFileOpen("shared.txt");
    ASSERT_NE(a, platform::kNoAppendFile);
    ASSERT_NE(b, platform::kNoAppendFile);
    EXPECT_TRUE(platform::AppendFileWrite(a, "one\r\n", 5));
    EXPECT_TRUE(platform::AppendFileWrite(b, "two\r\n", 5));
    EXPECT_TRUE(platform::AppendFileWrite(a, "three\r\n", 7));
    platform::AppendFileClose(a);
    platform::AppendFileClose(b);
    std::ifstream in("shared.txt", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "one\r\ntwo\r\nthree\r\n");
    fs::create_directory("folder");
    EXPECT_EQ(platform::AppendFileOpen("folder"), platform::kNoAppendFile);
}

}  // namespace
