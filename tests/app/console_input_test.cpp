// The console inputs with standard input as a pipe (scripted runs, closed
// input) and as a terminal (single keys without Enter).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "report/console.h"
#include "platform/console.h"
#include "tests/support/console_stdin.h"

namespace {

using testsupport::StdinFromPipe;
using testsupport::StdinFromTerminal;

struct LineCase {
    const char* input;
    std::size_t size;
    const char* line;
    int nextKey;  // what the following key input reads
};

TEST(ConsoleInputFromPipe, LineInputKeepsWhatFitsAndLeavesTheRestForTheNextInput) {
    const LineCase cases[] = {
        {"192.168.1.20\nY", 20, "192.168.1.20", 'Y'},
        {"192.168.1.20\r\nY", 20, "192.168.1.20", 'Y'},
        // The rest of an over-long line is dropped, not read as the next answer.
        {"0123456789012345678901234\nN", 20, "0123456789012345678", 'N'},
        {"DRIVEA", 32, "DRIVEA", 0},
        {"\nY", 20, "", 'Y'},
        {"", 20, "", 0},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.input);
        StdinFromPipe input(c.input);
        ASSERT_TRUE(input.ok());
        char line[40];  // room for a guard byte after the size given
        std::memset(line, '#', sizeof line);
        ReadConsoleLine(line, c.size);
        EXPECT_STREQ(line, c.line);
        EXPECT_EQ(line[c.size], '#') << "wrote past the buffer";
        EXPECT_EQ(ReadKeyNoEcho(), c.nextKey);
    }
}

TEST(ConsoleInputFromPipe, ClosedInputGivesKeyZeroSoNoPromptHangs) {
    StdinFromPipe input("y");
    ASSERT_TRUE(input.ok());
    testing::internal::CaptureStdout();
    EXPECT_EQ(ReadKeyEcho(), 'y');
    EXPECT_EQ(ReadKeyEcho(), 0);
    EXPECT_EQ(ReadKeyNoEcho(), 0);
    // The answer read from the pipe is shown as a typed one would be.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "y");
}

// Reads one key while the test watches the terminal: once the prompt has
// switched the terminal out of line mode, checks the echo setting and types
// the key. A prompt that never leaves line mode is unblocked with Enter and
// fails.
int KeyFromTerminal(StdinFromTerminal& terminal, bool echo, char typed) {
    auto key = std::async(std::launch::async, [echo] { return echo ? ReadKeyEcho() : ReadKeyNoEcho(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (terminal.Canonical() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (terminal.Canonical()) {
        terminal.Type(std::string(1, typed) + "\n");
        ADD_FAILURE() << "the terminal stayed in line mode";
        return key.get();
    }
    EXPECT_EQ(terminal.Echoing(), echo);
    terminal.Type(std::string(1, typed));
    return key.get();
}

TEST(ConsoleInputFromTerminal, KeysArriveWithoutEnterAndTheLineModeComesBack) {
    StdinFromTerminal terminal;
    ASSERT_TRUE(terminal.ok());

    EXPECT_EQ(KeyFromTerminal(terminal, false, 'a'), 'a');
    EXPECT_EQ(terminal.Shown(200), "");
    EXPECT_TRUE(terminal.Canonical());
    EXPECT_TRUE(terminal.Echoing());

    EXPECT_EQ(KeyFromTerminal(terminal, true, 'b'), 'b');
    EXPECT_EQ(terminal.Shown(200), "b");
    EXPECT_TRUE(terminal.Canonical());
    EXPECT_TRUE(terminal.Echoing());
}

void MarkInterrupted() { testsupport::SignalSafeWriteError("interrupt hook ran"); }

// The prompt runs in a forked child that shares the terminal, so the parent
// sees the line mode that the interrupted child left behind.
TEST(ConsoleInputFromTerminalDeathTest, InterruptDuringKeyPromptRestoresTheTerminal) {
    StdinFromTerminal terminal;
    ASSERT_TRUE(terminal.ok());
    EXPECT_EXIT(
        {
            platform::ConsoleInstallInterruptHandler(MarkInterrupted);
            terminal.InterruptOnceInKeyMode();
            ReadKeyNoEcho();
        },
        testing::ExitedWithCode(1), "interrupt hook ran");
    EXPECT_TRUE(terminal.Canonical());
    EXPECT_TRUE(terminal.Echoing());
}

TEST(ConsoleInputFromTerminalDeathTest, InterruptWithoutAHandlerOfTheProgramStillRestores) {
    StdinFromTerminal terminal;
    ASSERT_TRUE(terminal.ok());
    EXPECT_EXIT(
        {
            terminal.InterruptOnceInKeyMode();
            ReadKeyEcho();
        },
        testing::ExitedWithCode(1), "");
    EXPECT_TRUE(terminal.Canonical());
    EXPECT_TRUE(terminal.Echoing());
}

}  // namespace
