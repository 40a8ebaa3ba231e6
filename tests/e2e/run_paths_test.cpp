// The ways a run can end short of a full update: the help text, the gates,
// the device codes and the conversion question, the format-only runs and
// the failures of single steps. Each scenario is an instrument, a command
// line and typed input; most end within seconds. Where a scenario must pass
// a gate to show it, a fault further on ends it early.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/e2e_package.h"
#include "tests/support/e2e_run.h"

namespace e2e {
namespace {

constexpr char kEnd[] = "00000001";
constexpr char kBegin[] = "00000000";
constexpr char kHeaderLine[] = ".......................................................\r\n";

const std::vector<std::string> kPowerRefusal = {
    "\nDevice Must be on External Power to Upgrade.\nInsert Charge Cube and Run Program Again.\n"};
const std::string kTwoStepWarning =
    "\n****************************************************\n"
    "Warning, Flash Algorithm Change Required.\n"
    "This Firmware Version Must be Upgraded in two steps.\n"
    "Please Upgrade to V11.4.1.2 and then re-run this Update.\n"
    "****************************************************\n";
const std::string kFailurePrompt = "\nPress ENTER to Exit\n";

// A request that fails all three of its tries.
std::vector<std::string> FailEveryTry(const std::string& command, int first = 1) {
    std::vector<std::string> faults;
    for (int n = first; n < first + 3; ++n) {
        faults.push_back("--fault");
        faults.push_back(command + ":" + std::to_string(n) + ":status:5");
    }
    return faults;
}

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct PathCase {
    const char* name;
    std::vector<std::string> instrument;
    std::vector<std::string> args;
    std::string input;
    bool overTcp = false;
    bool preloadDrives = false;  // one file on each drive, to see a format
    int exitCode = 0;
    std::vector<std::string> consoleHas;
    std::vector<std::string> consoleLacks;
    std::vector<std::string> logHas;
    std::vector<std::string> logLacks;
    std::vector<std::string> updateStates;
    std::vector<std::pair<std::string, int>> requestCounts;  // command, times received
    bool logCreated = true;
};

void PrintTo(const PathCase& c, std::ostream* out) { *out << c.name; }

const PathCase kPaths[] = {
    {"HelpText", {}, {"/?", "/F"}, "", false, false, 0,
     {"Quenthora, K70 QSA Upgrade Application.\nCommand Line Options.\n"
      "/# = Force Com # [DEFAULT = Search Com 1-8]\n/F or /f = Force All Files to Overwrite\n"
      "/P or /p = Ignore Power Cube\n/A or /a = Auto Format if Required\n"
      "/D or /d = Format Drive [CAUTION]\n/R or /r = Allow ZEDu code into VODu\n"
      "/L or /l = List and Check Only, Change Nothing\n",
      "/C# or /c# = Force Com # of 1-256 [e.g. /C12 or /COM12]\n/V or /v = Verify the Instrument After its Restart\n"},
     {"Searching"}, {}, {}, {}, {{"PING", 0}}, false},
    {"DriveAnswerNamingNoDrive", {}, {"/D"}, "DRIVEC\n", false, true, 0,
     {"Enter DRIVEA or DRIVEB to Format a flash drive: "}, {"Searching"}, {}, {}, {}, {{"PING", 0}}, false},
    // A /C naming no usable port is refused before any port is opened or
    // anything asked: a plain search could take another window's instrument.
    {"PortOptionCutByASpace", {}, {"/D", "/COM", "12"}, "DRIVEA\n", false, false, 1,
     {"ERROR: Option /COM 12: a space stands before the port number (write /COM12)\n"},
     {"Searching", "Enter DRIVEA"},
     {"User Changed Option : None\r\n",
      "ERROR: Option /COM 12: a space stands before the port number (write /COM12)\r\n"
      "RESULT: FAILED none: Option /COM 12: a space stands before the port number (write /COM12)\r\n"},
     {}, {}, {{"PING", 0}}},
    {"PortOptionOutOfRange", {}, {"/L", "/C300"}, "", false, false, 1,
     {"ERROR: Option /C300: COM port 300 is outside 1 to 256\n"}, {"Searching"},
     {"RESULT: FAILED none: Option /C300: COM port 300 is outside 1 to 256\r\n"}, {}, {}, {{"PING", 0}}},
    {"BatteriesInTheApplication", {"--power", "none"}, {}, "", false, false, 1,
     {kPowerRefusal[0], kFailurePrompt}, {"Time Set"}, {"Found on Com #1.", "RESULT: FAILED Com1: on batteries (connect external power, or run with /P)\r\n"}, {"External Power"}, {kEnd},
     {{"WHO_ARE_YOU", 0}, {"SET_DATE_TIME", 0}}},
    // /P passes the power gate; the two-step version then ends the run.
    {"BatteriesOverriddenThenTwoStep", {"--power", "none", "--ident", "app=6.2.1.1"}, {"/P"}, "", false, false, 1,
     {kTwoStepWarning, kFailurePrompt}, {"External Power"},
     {"User Changed Option : Overriding Power Supply Check.\r\n", "Application is 06.02.01.01",
      "RESULT: FAILED Com1: needs firmware 11.4.1.2 first\r\n"}, {}, {kEnd},
     {{"SET_DATE_TIME", 1}, {"WHO_ARE_YOU", 1}, {"ERASE_FLASH", 0}}},
    {"TwoStepHighestVersion", {"--ident", "app=10.4.1.1"}, {}, "", false, false, 1,
     {kTwoStepWarning, kFailurePrompt}, {}, {"RESULT: FAILED Com1: needs firmware 11.4.1.2 first\r\n"}, {"Warning"}, {kEnd}, {{"ERASE_FLASH", 0}}},
    // 10.4.1.2 needs no intermediate step: the update starts, and a refused
    // erase ends it with nothing programmed.
    {"OneStepVersionThenEraseFails", Join({"--ident", "app=10.4.1.2"}, FailEveryTry("ERASE_FLASH")), {}, "",
     false, false, 1, {kFailurePrompt}, {"Warning", "Flash Erased"},
     {"EraseFlash: Transmit:Command Error          \r\n", "RESULT: FAILED Com1: EraseFlash: Transmit:Command Error\r\n"}, {"Package Version", "Done"}, {kBegin, kEnd},
     {{"ERASE_FLASH", 3}, {"FLASH_RECORD", 0}, {"FILE_SIZE", 0}, {"RESET", 0}}},
    // Below the two-step range, or with no application version in the
    // identification, the update starts (and ends at a refused erase).
    {"BelowTheTwoStepRange", Join({"--ident", "app=6.2.1.0"}, FailEveryTry("ERASE_FLASH")), {}, "", false, false,
     1, {kFailurePrompt}, {"Warning"}, {"Application is 06.02.01.00", "EraseFlash: Transmit:Command Error"}, {},
     {kBegin, kEnd}, {{"ERASE_FLASH", 3}}},
    {"NoApplicationVersion", Join({"--ident", "app="}, FailEveryTry("ERASE_FLASH")), {}, "", false, false, 1,
     {kFailurePrompt}, {"Warning"}, {"EraseFlash: Transmit:Command Error"}, {}, {kBegin, kEnd},
     {{"ERASE_FLASH", 3}}},
    // Either power flag means external power: the second one alone passes
    // the gate, and the clock is set.
    {"SecondPowerFlagOnly", Join({"--power", "b"}, FailEveryTry("ERASE_FLASH")), {}, "", false, false, 1,
     {kFailurePrompt}, {"External Power"}, {"EraseFlash: Transmit:Command Error"}, {}, {kBegin, kEnd},
     {{"SET_DATE_TIME", 1}, {"ERASE_FLASH", 3}}},
    // A DORo on batteries is never refused; its two-step version is.
    {"DoroOnBatteries", {"--device-code", "0xD0000", "--power", "none", "--ident", "app=6.2.1.1"}, {}, "", false,
     false, 1, {"K70 DORo Quenthora Device Code Found\n", kTwoStepWarning}, {"External Power"}, {"RESULT: FAILED Com1: needs firmware 11.4.1.2 first\r\n"}, {}, {kEnd},
     {{"SET_DATE_TIME", 1}}},
    {"VoduWithoutR", {"--device-code", "0x60000"}, {}, "\n", false, false, 1,
     {"Device Found on Com1 Is Not An Allowed Device",
      "Com1: device code 0x00060000 is not an accepted model (a VODu: run with /R to convert it)\n"
      "ERROR: Quenthora Device Not Found on any Com Port.\nEnter IP Address: "},
     {"VODu Quenthora Device Code Found", "Do you want to proceed"},
     {"No Device found on any ComPort.", "RESULT: FAILED none: no instrument found\r\n"}, {}, {},
     {{"UPDATE_STATE", 0}}},
    {"VoduDeclined", {"--device-code", "0x60000"}, {"/R"}, "n", false, false, 1,
     {"K70 VODu Quenthora Device Code Found\n\n*******************************************************\n"
      "You are about to convert your VODu to use ZEDu firmware\n"
      "*******************************************************\nDo you want to proceed? (Y or N):n\n"},
     {"Press"}, {"User Changed Option : ZEDu in VODu Enabled.\r\n", "RESULT: FAILED Com1: VODu conversion declined\r\n"}, {}, {}, {{"UPDATE_STATE", 0}}},
    // Accepted: on batteries it is not refused; its old version stops it.
    {"VoduAccepted", {"--device-code", "0x60000", "--power", "none", "--ident", "app=10.4.1.1"}, {"/r"}, "Y", false,
     false, 1, {"Do you want to proceed? (Y or N):Y\n", kTwoStepWarning}, {"External Power"}, {"RESULT: FAILED Com1: needs firmware 11.4.1.2 first\r\n"}, {}, {kEnd}, {}},
    {"FormatDriveAInTheApplication", {}, {"/D"}, "DRIVEA\n", false, true, 0,
     {"Formatting Drive A . . .\n", "Formatting Complete\n"}, {"Baud Rate", "Press"},
     {"User Changed Option : Drive A to be formatted\r\n", "Drive A Formatted\r\n", "RESULT: FORMATTED Com1 a:\r\n"}, {}, {},
     {{"FORMAT", 1}, {"SET_BAUD", 0}, {"UPDATE_STATE", 0}}},
    {"FormatDriveBOverTcp", {}, {"/d"}, "please DRIVEB now\n{ADDR}\n", true, true, 0,
     {"Formatting Drive B . . .\n", "Formatting Complete\n"}, {"Press"}, {"Drive B Formatted\r\n", "RESULT: FORMATTED 127.0.0.1:"}, {}, {},
     {{"FORMAT", 1}, {"UPDATE_STATE", 0}}},
    {"FormatRefused", Join({"--fault", "FORMAT:1:status:5"}, {}), {"/D"}, "DRIVEA\n", false, true, 1,
     {"Formatting Drive A . . .\n"}, {"Formatting Complete"}, {"ERROR: Format: Drive A: Transmit:Command Error\r\n",
      "RESULT: FAILED Com1: Format: Drive A: Transmit:Command Error\r\n"},
     {"Formatted"}, {}, {{"FORMAT", 1}}},
    // In the boot loader /D is dropped: the update runs (here up to a refused erase).
    {"FormatChoiceInTheBootLoader", Join({"--boot-loader"}, FailEveryTry("ERASE_FLASH")), {"/D"}, "DRIVEA\n", false,
     true, 1, {kFailurePrompt}, {"Formatting"}, {"EraseFlash: ", "RESULT: FAILED Com1: EraseFlash: Transmit:Command Error\r\n"}, {"Formatted"}, {kBegin, kEnd},
     {{"FORMAT", 0}, {"ERASE_FLASH", 3}}},
    // The first file's first chunk is refused three times: later rows are
    // not looked at, the instrument is told the update is over, not reset.
    {"DownloadFails", Join({"--ident", "app=16.2.10.2"}, FailEveryTry("FILE_WRITE")), {}, "", false, false, 1,
     {kFailurePrompt}, {}, {"ERROR: a:source.sqsa: DownloadFile: Transmit:Command Error          \r\n",
      "RESULT: FAILED Com1: a:source.sqsa: DownloadFile: Transmit:Command Error\r\n"},
     {"a:source.sqsa    V00.00.00.00 to V13.10.30.01 Done", "Package Version"}, {kBegin, kEnd},
     {{"FILE_SIZE", 1}, {"FILE_COMMIT", 0}, {"READ_OPT_MEM", 0}, {"RESET", 0}}},
    // After the switch to 115200 the instrument never answers again. The
    // closing update state cannot be sent over the closed port. The search
    // of the port says what it found there before the failure line.
    {"LostAfterTheBaudSwitch", {"--fault", "PING:2:silent", "--fault", "PING:3:silent"}, {}, "", false, false, 1,
     {"Baud Rate Changed to 115200\n", kFailurePrompt}, {},
     {"No Device found on any ComPort.                   \r\nCom1: no answer at 38400, 57600 or 115200 baud\r\n"
      "ERROR: Quenthora Device Not Responding on Com Port 1.\r\n",
      "RESULT: FAILED Com1: Quenthora Device Not Responding on Com Port 1.\r\n"}, {"Time Set"}, {},
     {{"SET_BAUD", 1}, {"WHO_ARE_YOU", 0}, {"UPDATE_STATE", 0}}},
    // The boot loader on batteries passes the power gate, its clock untouched;
    // a refused erase then ends the run early.
    {"BootLoaderOnBatteries", Join({"--boot-loader", "--power", "none"}, FailEveryTry("ERASE_FLASH")), {}, "", false,
     false, 1, {kFailurePrompt}, {"External Power"}, {"EraseFlash: Transmit:Command Error", "RESULT: FAILED Com1: EraseFlash: Transmit:Command Error\r\n"}, {"Time Set", "Clock"},
     {kBegin, kEnd}, {{"SET_DATE_TIME", 0}, {"WHO_ARE_YOU", 1}, {"ERASE_FLASH", 3}}},
    // The address prompt left unanswered (end of input): the result line
    // starts a line of its own on the console; the log is as ever.
    {"AddressPromptUnanswered", {}, {}, "", true, false, 1,
     {"Enter IP Address: \nRESULT: FAILED none: no instrument found\n"}, {"Looking for K70QSA"},
     {"No Device found on any ComPort.                   \r\n", "RESULT: FAILED none: no instrument found\r\n"},
     {"\r\n\r\n"}, {}, {{"PING", 0}}},
    // No instrument on the serial ports, and nothing listens at the typed
    // address: the run ends with the address named, before any update.
    {"NetworkLookupFails", {}, {}, "127.0.0.1:1\n", true, false, 1,
     {"ERROR: Quenthora Device Not Found on any Com Port.\nEnter IP Address: "}, {"Press"},
     {"ERROR: K70 QSA Not Found at 127.0.0.1:1          \r\n",
      "RESULT: FAILED 127.0.0.1:1: no instrument found\r\n"}, {"K70QSA Found at", "Device Code"}, {}, {{"PING", 0}}},
};

class RunPaths : public E2eTest, public ::testing::WithParamInterface<PathCase> {
protected:
    // One file on each drive, so a format shows as an emptied drive.
    std::string DriveWithOneFile() {
        const std::string folder = NewFolder("qsa-e2e-drive-");
        std::ofstream(folder + "/keep.txt") << "kept unless formatted\n";
        return folder;
    }
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_P(RunPaths, EndsAsExpected) {
    const PathCase& c = GetParam();
    Scenario scenario;
    scenario.instrument = c.instrument;
    if (c.preloadDrives) {
        scenario.instrument = Join(scenario.instrument,
                                   {"--drive-a", DriveWithOneFile(), "--drive-b", DriveWithOneFile()});
    }
    scenario.args = c.args;
    scenario.input = c.input;
    scenario.overTcp = c.overTcp;
    const Outcome run = Run(scenario);

    EXPECT_EQ(run.exitCode, c.exitCode) << Tail(run.console);
    EXPECT_EQ(run.simStatus, 0) << "the instrument saw a protocol violation";
    for (const std::string& text : c.consoleHas) EXPECT_TRUE(Has(run.console, text)) << "console lacks: " << text;
    for (const std::string& text : c.consoleLacks) EXPECT_FALSE(Has(run.console, text)) << "console has: " << text;
    EXPECT_FALSE(Has(run.console, "\033]")) << "a window title reached a pipe";
    EXPECT_EQ(run.logExists, c.logCreated);
    if (c.logCreated) {
        EXPECT_EQ(run.log.rfind(kHeaderLine, 0), 0u) << run.log;
        ExpectWholeCrLfLines(run.log);
        // One closing line, the log's last, the last thing before any prompt.
        const size_t result = run.log.find("RESULT: ");
        EXPECT_NE(result, std::string::npos) << run.log;
        EXPECT_EQ(run.log.find("RESULT: ", result + 1), std::string::npos) << run.log;
        EXPECT_EQ(run.log.find("\r\n", result), run.log.size() - 2) << run.log;
        const size_t prompt = run.console.find("\nPress ");
        if (prompt != std::string::npos) {
            EXPECT_LT(run.console.find("RESULT: "), prompt);
        }
    }
    for (const std::string& text : c.logHas) EXPECT_TRUE(Has(run.log, text)) << "log lacks: " << text;
    for (const std::string& text : c.logLacks) EXPECT_FALSE(Has(run.log, text)) << "log has: " << text;
    EXPECT_EQ(UpdateStates(run.saveDir), c.updateStates);
    for (const auto& [command, times] : c.requestCounts)
        EXPECT_EQ(CountRequests(run.requests, command), times) << command;
    // Nothing but the image may be programmed, and only in a full update.
    ExpectFlashUntouched(run.saveDir);
    if (c.preloadDrives) {
        const bool formatA = Has(run.log, "Drive A Formatted");
        const bool formatB = Has(run.log, "Drive B Formatted");
        EXPECT_EQ(testsupport::FileExists(run.saveDir + "/a/keep.txt"), !formatA);
        EXPECT_EQ(testsupport::FileExists(run.saveDir + "/b/keep.txt"), !formatB);
    }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, RunPaths, ::testing::ValuesIn(kPaths),
                         [](const ::testing::TestParamInfo<PathCase>& info) { return info.param.name; });

class RunLog : public E2eTest {};

// Runs accumulate in one log: each begins with its own header line, the
// second after the whole first.
TEST_F(RunLog, TwoRunsAppendToOneLog) {
    Scenario refused;
    refused.instrument = {"--power", "none"};
    refused.workDir = NewFolder("qsa-e2e-shared-");
    const Outcome first = Run(refused);
    refused.args = {"/P", "/4"};
    const Outcome second = Run(refused);
    ASSERT_FALSE(first.log.empty());
    EXPECT_EQ(second.log.rfind(first.log, 0), 0u) << "the second run changed the first run's text";
    const std::string added = second.log.substr(first.log.size());
    EXPECT_EQ(added.rfind(std::string(kHeaderLine) + "User Changed Option : Forcing Comm Port to 4.\r\n", 0), 0u)
        << added;
    ExpectWholeCrLfLines(second.log);
}

// /A: after the new firmware is in, the drives the instrument reports as
// needing it are formatted, A then B, before any file goes over (here the
// first file is refused, which ends the run early).
TEST_F(RunLog, AutoFormatAfterProgramming) {
    Scenario autoFormat;
    autoFormat.instrument = Join({"--format-needed", "ab"}, FailEveryTry("FILE_WRITE"));
    autoFormat.args = {"/A"};
    const Outcome run = Run(autoFormat);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.simStatus, 0);
    ExpectFlashHoldsImage(run.saveDir);
    const size_t done = run.log.find("application.mot  11.04.01.02 to 16.02.10.02 Done");
    const size_t formatA = run.log.find("Formatting K70 QSA Disk Drive A\r\nDrive A Formatted\r\n");
    const size_t formatB = run.log.find("Formatting K70 QSA Disk Drive B\r\nDrive B Formatted\r\n");
    const size_t failed = run.log.find("ERROR: a:source.sqsa: DownloadFile:");
    ASSERT_NE(done, std::string::npos) << Tail(run.log);
    EXPECT_TRUE(done < formatA && formatA < formatB && formatB < failed) << Tail(run.log);
    const std::vector<std::string>& r = run.requests;
    const int firstFormat = FirstRequest(r, "FORMAT");
    ASSERT_GE(firstFormat, 0);
    EXPECT_EQ(r[static_cast<size_t>(firstFormat)], "FORMAT len=1 drive=A");
    EXPECT_EQ(r[static_cast<size_t>(firstFormat) + 1], "FORMAT len=1 drive=B");
    EXPECT_GT(firstFormat, LastRequest(r, "FLASH_RECORD"));
    EXPECT_LT(firstFormat, FirstRequest(r, "FILE_SIZE"));
    EXPECT_EQ(UpdateStates(run.saveDir), (std::vector<std::string>{kBegin, kEnd}));
}

}  // namespace
}  // namespace e2e
