// The command line and the address line: the parts of start-up that decide
// what a run does before any instrument is touched.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/address.h"
#include "app/options.h"
#include "app/run_flags.h"
#include "ops/discovery.h"
#include "tests/support/console_stdin.h"

namespace {

// Snapshot of the globals the parser sets, so one case compares all of them at once. formatA and
// formatB default to 0, so cases without /D can list just the first five values.
struct Flags {
    int forcedPort, forceUpdate, autoFormat, ignorePower, vodu;
    int formatA = 0, formatB = 0;
};

// ParseOptions writes process-wide flags, so the fixture clears them before and after each test.
// The table loops also clear them between cases.
class OptionsTest : public ::testing::Test {
protected:
    void SetUp() override { ResetFlags(); }
    void TearDown() override { ResetFlags(); }
    // Also clears the VODu slot of AllowedDeviceCodes, because /R enables it there rather than in
    // a plain flag. Without this, one case's /R would still count as VODu in the next case.
    static void ResetFlags() {
        forcedPort = forceUpdate = autoFormat = ignorePower = formatDriveA = formatDriveB = listOnly = 0;
        AllowedDeviceCodes[kVoduSlot] = 0;
    }
    // Puts the program name in as argv[0] so the options start at index 1, as on a real command
    // line. The argv pointers point into args, which is held by value and so lives until
    // ParseOptions returns.
    OptionsOutcome Parse(std::vector<std::string> args) {
        args.insert(args.begin(), "qsaupdate");
        std::vector<const char*> argv;
        for (const auto& a : args) argv.push_back(a.c_str());
        return ParseOptions(static_cast<int>(argv.size()), argv.data(), optionText, refusal);
    }
    // vodu reads as 1 only when the slot holds kCodeVodu, so any other value in that slot counts
    // as off.
    Flags Current() const {
        return {forcedPort,  forceUpdate, autoFormat, ignorePower,
                AllowedDeviceCodes[kVoduSlot] == kCodeVodu ? 1 : 0, formatDriveA, formatDriveB};
    }
    // optionText gets the message of the last option that has one, or "None". refusal gets text
    // only when the outcome is Refused.
    char optionText[kOptionTextSize] = {};
    char refusal[kOptionRefusalSize] = {};
};

// typed is put on stdin as the answers to each /D question, one line per /D. outcome defaults to
// Run.
struct OptionCase {
    std::vector<std::string> args;
    const char* text;
    Flags flags;
    std::string typed = "";  // the answers to /D
    OptionsOutcome outcome = OptionsOutcome::Run;
};

// Trace of {"/p", "/A", "/r"}: ignorePower, autoFormat and vodu are all set, but the text is only
// the message of /r, the last option. "/7", "/0" and "/9" set no port and leave the text "None".
TEST_F(OptionsTest, EachOptionSetsItsFlagAndOnlyTheLastMessageIsKept) {
    const OptionCase cases[] = {
        {{}, "None", {0, 0, 0, 0, 0}},
        {{"/F", "/P"}, "Overriding Power Supply Check.", {0, 1, 0, 1, 0}},
        {{"/Force"}, "Forcing Version Update.", {0, 1, 0, 0, 0}},
        {{"/f"}, "Forcing Version Update.", {0, 1, 0, 0, 0}},
        {{"/3"}, "Forcing Comm Port to 3.", {3, 0, 0, 0, 0}},
        {{"/7"}, "None", {0, 0, 0, 0, 0}},
        {{"/0", "/9"}, "None", {0, 0, 0, 0, 0}},
        {{"/a"}, "Auto Format Enabled.", {0, 0, 1, 0, 0}},
        {{"/R", "/4"}, "Forcing Comm Port to 4.", {4, 0, 0, 0, 1}},
        {{"-F", "F", "/", "/x"}, "None", {0, 0, 0, 0, 0}},
        {{"/p", "/A", "/r"}, "ZEDu in VODu Enabled.", {0, 0, 1, 1, 1}},
        // The /D answer is searched as typed, anywhere in the line, for DRIVEA
        // first: one line naming both drives formats a: alone. Only /D given
        // twice can choose both.
        {{"/D"}, "Drive A to be formatted", {0, 0, 0, 0, 0, 1, 0}, "DRIVEA\n"},
        {{"/d", "/F"}, "Forcing Version Update.", {0, 1, 0, 0, 0, 0, 1}, "format DRIVEB now\n"},
        {{"/D"}, "None", {0, 0, 0, 0, 0, 0, 0}, "drivea\n", OptionsOutcome::NoDriveChosen},
        {{"/D"}, "None", {0, 0, 0, 0, 0, 0, 0}, "DriveB\n", OptionsOutcome::NoDriveChosen},
        {{"/D"}, "Drive A to be formatted", {0, 0, 0, 0, 0, 1, 0}, "DRIVEB DRIVEA\n"},
        {{"/D", "/D"}, "Drive A to be formatted", {0, 0, 0, 0, 0, 1, 1}, "DRIVEB\nDRIVEA\n"},
        {{"/D", "/d"}, "Drive B to be formatted", {0, 0, 0, 0, 0, 1, 1}, "DRIVEA\nDRIVEB\n"},
        {{"/D", "/D"}, "Drive A to be formatted", {0, 0, 0, 0, 0, 1, 0}, "DRIVEA\nno\n",
         OptionsOutcome::NoDriveChosen},
    };
    // Every case gets a fresh stdin pipe. When typed is empty, a case that has no /D never reads
    // from it.
    for (const auto& c : cases) {
        ResetFlags();
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined + c.typed);
        testsupport::StdinFromPipe typed(c.typed);
        ASSERT_TRUE(typed.ok());
        ::testing::internal::CaptureStdout();  // the drive question
        EXPECT_EQ(Parse(c.args), c.outcome);
        ::testing::internal::GetCapturedStdout();
        EXPECT_STREQ(optionText, c.text);
        const Flags f = Current();
        EXPECT_EQ(f.forcedPort, c.flags.forcedPort);
        EXPECT_EQ(f.forceUpdate, c.flags.forceUpdate);
        EXPECT_EQ(f.autoFormat, c.flags.autoFormat);
        EXPECT_EQ(f.ignorePower, c.flags.ignorePower);
        EXPECT_EQ(f.vodu, c.flags.vodu);
        EXPECT_EQ(f.formatA, c.flags.formatA);
        EXPECT_EQ(f.formatB, c.flags.formatB);
    }
}

// /L combines with the port and force options; only "/" and the second
// character count, as for every option. /C names any COM port the system
// can hand out: /C or /COM, then the number in digits.
TEST_F(OptionsTest, ListAndPortOptionsCombine) {
    // Only /D reads stdin, so these cases redirect nothing.
    struct Case {
        std::vector<std::string> args;
        int listOnly;
        const char* text;
        int forcedPort, forceUpdate;
    };
    // "/C007" gives port 7, so leading zeros are dropped. 256 is the highest port accepted. In
    // {"/3", "/C17"} the later /C17 replaces port 3.
    const Case cases[] = {
        {{"/L"}, 1, "List and Check Only.", 0, 0},
        {{"/list"}, 1, "List and Check Only.", 0, 0},
        {{"/l", "/2", "/F"}, 1, "Forcing Version Update.", 2, 1},
        {{"/F", "/L"}, 1, "List and Check Only.", 0, 1},
        {{"L", "-L", "/"}, 0, "None", 0, 0},
        {{"/C12"}, 0, "Forcing Comm Port to 12.", 12, 0},
        {{"/c12"}, 0, "Forcing Comm Port to 12.", 12, 0},
        {{"/COM12"}, 0, "Forcing Comm Port to 12.", 12, 0},
        {{"/com3"}, 0, "Forcing Comm Port to 3.", 3, 0},
        {{"/C256"}, 0, "Forcing Comm Port to 256.", 256, 0},
        {{"/C1"}, 0, "Forcing Comm Port to 1.", 1, 0},
        {{"/C007"}, 0, "Forcing Comm Port to 7.", 7, 0},
        {{"/L", "/C12"}, 1, "Forcing Comm Port to 12.", 12, 0},
        {{"/C12", "/L", "/F"}, 1, "Forcing Version Update.", 12, 1},
        {{"/3", "/C17"}, 0, "Forcing Comm Port to 17.", 17, 0},
    };
    for (const auto& c : cases) {
        ResetFlags();
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        EXPECT_EQ(Parse(c.args), OptionsOutcome::Run);
        EXPECT_EQ(listOnly, c.listOnly);
        EXPECT_STREQ(optionText, c.text);
        EXPECT_EQ(forcedPort, c.forcedPort);
        EXPECT_EQ(forceUpdate, c.forceUpdate);
    }
}

// A /C that names no usable port would otherwise leave the run searching
// every port, where it can take another window's instrument: it is refused
// with the argument and the reason, before any other option acts (no drive
// question, no flag). A help option before it still shows the help.
TEST_F(OptionsTest, APortOptionWithoutAUsablePortIsRefused) {
    struct Case {
        std::vector<std::string> args;
        const char* refusal;
    };
    // The refusal quotes the argument as it was written. "/COM", "12" quotes the next argument
    // too. The digits of "/C99999999999999999999" are shown as typed, not as a converted number.
    // In {"/C12", "/C0"} the bad later option still refuses the whole line.
    const Case cases[] = {
        {{"/C"}, "/C: no port number (write /C12 or /COM12 for COM12)"},
        {{"/COM"}, "/COM: no port number (write /C12 or /COM12 for COM12)"},
        {{"/C", "F"}, "/C: no port number (write /C12 or /COM12 for COM12)"},
        {{"/COM", "12"}, "/COM 12: a space stands before the port number (write /COM12)"},
        {{"/c", "3", "/F"}, "/c 3: a space stands before the port number (write /c3)"},
        {{"/C 12"}, "/C 12: a space stands before the port number"},
        {{"/C0"}, "/C0: COM port 0 is outside 1 to 256"},
        {{"/COM000"}, "/COM000: COM port 000 is outside 1 to 256"},
        {{"/C257"}, "/C257: COM port 257 is outside 1 to 256"},
        {{"/C300"}, "/C300: COM port 300 is outside 1 to 256"},
        {{"/C99999999999999999999"}, "/C99999999999999999999: COM port 99999999999999999999 is outside 1 to 256"},
        {{"/C12x"}, "/C12x: the port number must be digits alone (write /C12 or /COM12 for COM12)"},
        {{"/C-1"}, "/C-1: the port number must be digits alone (write /C12 or /COM12 for COM12)"},
        {{"/CM12"}, "/CM12: the port number must be digits alone (write /C12 or /COM12 for COM12)"},
        {{"/2", "/C0"}, "/C0: COM port 0 is outside 1 to 256"},
        {{"/C12", "/C0"}, "/C0: COM port 0 is outside 1 to 256"},
        {{"/D", "/F", "/C"}, "/C: no port number (write /C12 or /COM12 for COM12)"},
        {{"/C0", "/?"}, "/C0: COM port 0 is outside 1 to 256"},
    };
    // stdin holds "DRIVEA". If a /D were acted on before the refusal, formatDriveA would be set;
    // the case {"/D", "/F", "/C"} shows that it is not.
    for (const auto& c : cases) {
        ResetFlags();
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        testsupport::StdinFromPipe typed("DRIVEA\n");
        ASSERT_TRUE(typed.ok());
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(Parse(c.args), OptionsOutcome::Refused);
        // Empty stdout shows that no drive question was printed before the refusal.
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "nothing asked or shown";
        EXPECT_STREQ(refusal, c.refusal);
        EXPECT_STREQ(optionText, "None");
        EXPECT_EQ(forcedPort, 0);
        EXPECT_EQ(forceUpdate, 0);
        EXPECT_EQ(formatDriveA, 0);
    }
    // Order decides: /? before /C0 gives help, while /C0 before /? (the last table case) is
    // refused.
    EXPECT_EQ(Parse({"/?", "/C0"}), OptionsOutcome::ShowHelp);
    // refusal is empty here even though the call before this one refused, so a parse that ends in
    // Run leaves no old refusal behind.
    EXPECT_EQ(Parse({"/F", "/C12", "/X0", "/Q", "/7"}), OptionsOutcome::Run) << "other unknown options stay ignored";
    EXPECT_STREQ(refusal, "");
    EXPECT_EQ(forcedPort, 12);
}

TEST_F(OptionsTest, HelpStopsTheLoopAtOnce) {
    EXPECT_EQ(Parse({"/?", "/F"}), OptionsOutcome::ShowHelp);
    // SetUp cleared forceUpdate, so a 0 here proves the /F after /? was never read.
    EXPECT_EQ(forceUpdate, 0) << "arguments after the help option are not examined";
    EXPECT_EQ(Parse({"/F", "/h"}), OptionsOutcome::ShowHelp);
    EXPECT_EQ(Parse({"/Help"}), OptionsOutcome::ShowHelp);
}

TEST(AddressLine, ParsedLikeTheInstrumentsAddressPrompt) {
    struct Case {
        const char* line;
        int ok;
        const char* address;
        int port;
    };
    // Rows with ok 0 give no address or port to check; the loop looks at those only when ok is 1.
    const Case cases[] = {
        {"192.168.1.20", 1, "192.168.1.20", 24007},
        {"192.168.1.20:5000", 1, "192.168.1.20", 5000},
        {"010.1.2.3", 1, "10.1.2.3", 24007},
        {" 127. 0.0.1", 1, "127.0.0.1", 24007},
        {"127.0.0.1:", 1, "127.0.0.1", 24007},
        {"127.0.0.1 :80", 1, "127.0.0.1", 24007},
        {"192.168.1", 0, "", 0},
        {"", 0, "", 0},
        {"   ", 0, "", 0},
        {"localhost", 0, "", 0},
        {"1.2.3.4:0", 0, "", 0},
        {"1.2.3.4:65536", 0, "", 0},
        {"1.2.3.4:-1", 0, "", 0},
        {"1.2.3.4:65535", 1, "1.2.3.4", 65535},
        // The address text holds 19 characters: longer ones are refused,
        // never cut short and dialled.
        {"1000.1000.1000.1000", 1, "1000.1000.1000.1000", 24007},
        {"10000.1000.1000.1000", 0, "", 0},
        // Out-of-range numbers saturate as the C library's conversion does.
        {"99999999999999999999.1.1.1", 1, "2147483647.1.1.1", 24007},
        {"-99999999999.1.1.1", 1, "-2147483648.1.1.1", 24007},
        {"-1.-2.-3.-4", 1, "-1.-2.-3.-4", 24007},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The buffer is filled with 'x' first, so an address written without its terminator fails
        // the string comparison.
        char address[kAddressTextSize];
        std::memset(address, 'x', sizeof address);
        uint16_t port = 0;
        ASSERT_EQ(ParseAddressLine(c.line, address, &port), c.ok);
        if (c.ok) {
            EXPECT_STREQ(address, c.address);
            EXPECT_EQ(port, c.port);
        }
    }
}

TEST(AddressLine, CountsNumbersAsScanfWould) {
    int n[5] = {};
    // The counts follow sscanf. -1 means the input ended before the first number; 0 means the
    // first number failed. Otherwise it is the count read, so "1..3" stops after 1.
    EXPECT_EQ(ScanAddressNumbers("", n), -1);
    EXPECT_EQ(ScanAddressNumbers("abc", n), 0);
    EXPECT_EQ(ScanAddressNumbers("1.2", n), 2);
    EXPECT_EQ(ScanAddressNumbers("1.2.3.4:5", n), 5);
    EXPECT_EQ(n[4], 5);
    EXPECT_EQ(ScanAddressNumbers("+1.2.3.4", n), 4);
    EXPECT_EQ(ScanAddressNumbers("1..3", n), 1);
}

}  // namespace
