// What a run leaves in its folder for the depot: the closing RESULT line of
// the log and the row of uprecord.csv, also when several updaters are
// started together from one folder (one window per instrument on a bench).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/quick_updater/quick_pauses.h"
#include "tests/support/e2e_package.h"
#include "tests/support/e2e_run.h"
#include "tests/support/run_process.h"

namespace e2e {
namespace {

constexpr char kRecordHeader[] =
    "Start,Link,Device Code,Model,MAC Address,Hardware,Boot Loader,Application Before,"
    "Application After,Package Version,Items Written,Result,Reason,Seconds";

std::vector<std::string> CrLfLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end = text.find("\r\n"); end != std::string::npos; end = text.find("\r\n", start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

std::string Record(const Outcome& run) { return testsupport::ReadWholeFile(run.workDir + "/uprecord.csv"); }

// A logged line with what differs between two otherwise equal runs (the
// port, the clock) taken out.
std::string RunNeutral(const std::string& line) {
    static const std::regex kPort("Com ?#?[0-9]|Port to [0-9]");
    static const std::regex kTimes("^(Start time is|Time Set to|RESULT: ).*");
    return std::regex_replace(std::regex_replace(line, kTimes, "$1"), kPort, "PORT");
}

class RunResult : public E2eTest {};

// Two whole updates started together in one folder against two
// instruments: every line of both runs is in the log, whole, and the record
// holds both results under one header.
TEST_F(RunResult, TwoUpdatersInOneFolderLoseNothing) {
    const std::string folder = NewFolder("qsa-e2e-bench-");
    Scenario first;
    first.workDir = folder;
    first.comPort = 1;
    first.args = {"/1"};
    Scenario second = first;
    second.comPort = 2;
    second.args = {"/2"};
    const std::vector<Outcome> runs = RunTogether({first, second});
    ASSERT_EQ(runs.size(), 2u);
    for (const Outcome& run : runs) EXPECT_EQ(run.exitCode, 0) << Tail(run.console);

    const std::string& log = runs[1].log;
    ExpectWholeCrLfLines(log);
    // Each run shows every line it logs on its console too: a line torn
    // apart, overwritten or lost makes the log's count of some line differ
    // from the two consoles' (taken without what differs between the runs).
    std::map<std::string, int> logged;
    for (const std::string& line : CrLfLines(log)) ++logged[RunNeutral(line)];
    std::map<std::string, int> shown;
    for (const Outcome& run : runs) {
        std::istringstream console(run.console);
        for (std::string piece; std::getline(console, piece);) {
            std::istringstream parts(piece);
            for (std::string part; std::getline(parts, part, '\r');) ++shown[RunNeutral(part)];
        }
    }
    for (const auto& [line, count] : logged) EXPECT_EQ(count, shown[line]) << "line: " << line;
    EXPECT_EQ(logged["RESULT: "], 2);
    const int items = 1 + static_cast<int>(PackageFiles().size());
    for (int port : {1, 2}) {
        const std::regex ok("RESULT: OK Com" + std::to_string(port) +
                            " K70QSA 00:50:C2:12:34:56 11\\.04\\.01\\.02 -> 16\\.02\\.10\\.02, " + std::to_string(items) +
                            " items written, [0-9]+:[0-5][0-9]\r\n");
        EXPECT_TRUE(std::regex_search(log, ok)) << "no result for Com" << port;
    }

    const std::vector<std::string> rows = CrLfLines(Record(runs[1]));
    ASSERT_EQ(rows.size(), 3u) << Record(runs[1]);
    EXPECT_EQ(rows[0], kRecordHeader);
    std::vector<std::string> links;
    for (size_t i = 1; i < rows.size(); ++i) {
        const std::regex row("^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2},(Com[12]),0x00010000,K70QSA,"
                             "00:50:C2:12:34:56,C,2\\.01,11\\.04\\.01\\.02,16\\.02\\.10\\.02,16\\.2\\.10\\.2," +
                             std::to_string(items) + ",OK,,([0-9]+)$");
        std::smatch match;
        ASSERT_TRUE(std::regex_match(rows[i], match, row)) << rows[i];
        links.push_back(match[1]);
        // Whole seconds, so the run's own reset pause is a lower bound.
        EXPECT_GE(std::stoi(match[2]) * 1000, static_cast<int>(kQuickPauses.afterResetMs) - 999)
            << "the duration covers the pause after the reset";
    }
    std::sort(links.begin(), links.end());
    EXPECT_EQ(links, (std::vector<std::string>{"Com1", "Com2"}));
}

// A refusal shown on the console only is named in the log and the record;
// the record quotes the reason, which holds a comma. The refusal comes
// before the identification, so the record knows the link and the device
// code only. A later run adds its row under the same header.
TEST_F(RunResult, RefusalIsLoggedAndRecordedQuoted) {
    Scenario refused;
    refused.instrument = {"--power", "none"};
    refused.workDir = NewFolder("qsa-e2e-refused-");
    const Outcome first = Run(refused);
    const Outcome second = Run(refused);
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_NE(second.log.find("RESULT: FAILED Com1: on batteries (connect external power, or run with /P)\r\n"),
              std::string::npos)
        << second.log;
    const std::vector<std::string> rows = CrLfLines(Record(second));
    ASSERT_EQ(rows.size(), 3u) << Record(second);
    EXPECT_EQ(rows[0], kRecordHeader);
    for (size_t i = 1; i < rows.size(); ++i) {
        const std::regex row("^[-0-9]+ [:0-9]+,Com1,0x00010000,,,,,,,16\\.2\\.10\\.2,0,FAILED,"
                             "\"on batteries \\(connect external power, or run with /P\\)\",[0-9]+$");
        EXPECT_TRUE(std::regex_match(rows[i], row)) << rows[i];
    }
}

// A folder where the record cannot be written: the run ends as it would,
// its log complete.
TEST_F(RunResult, UnwritableRecordLeavesTheRunAsItIs) {
    Scenario refused;
    refused.instrument = {"--power", "none"};
    refused.workDir = NewFolder("qsa-e2e-norecord-");
    std::filesystem::create_directory(refused.workDir + "/uprecord.csv");  // fails to open even for root
    const Outcome run = Run(refused);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.console.find("RESULT: FAILED Com1: on batteries"), std::string::npos);
    EXPECT_NE(run.log.find("RESULT: FAILED Com1: on batteries"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(run.workDir + "/uprecord.csv"));
}

// No instrument at all: the log says so, and no record row is made, since
// nothing was reached.
TEST_F(RunResult, NoInstrumentIsLoggedButNotRecorded) {
    Scenario nothing;
    nothing.overTcp = true;
    nothing.input = "\n";
    const Outcome run = Run(nothing);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.log.find("RESULT: FAILED none: no instrument found\r\n"), std::string::npos) << run.log;
    EXPECT_FALSE(testsupport::FileExists(run.workDir + "/uprecord.csv"));
}

// /L on an instrument that needs everything: the count, the time an update
// would take, and the result, in this order at the end of the log. The
// shipped updater: the estimate counts the pauses the program keeps.
TEST_F(RunResult, ListingEndsWithTheEstimateAndItsResult) {
    Scenario listing;
    listing.args = {"/L"};
    listing.updater = ShippedUpdaterPath();
    const Outcome run = Run(listing);
    EXPECT_EQ(run.exitCode, 0) << Tail(run.console);
    const std::string end =
        "39 of 39 items would be updated; package stamp old\r\n"
        "An update would take about 5 min 20 s\r\n"
        "RESULT: LISTED Com1: 39 of 39 items would be updated\r\n";
    ASSERT_GE(run.log.size(), end.size());
    EXPECT_EQ(run.log.substr(run.log.size() - end.size()), end) << Tail(run.log);
    const std::vector<std::string> rows = CrLfLines(Record(run));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_NE(rows[1].find(",11.04.01.02,11.04.01.02,16.2.10.2,0,LISTED,39 of 39 items would be updated,"),
              std::string::npos)
        << rows[1];
}

// The window title goes to the terminal when standard output is one: here a
// run that finds no instrument (an empty address line) ends with the title
// "qsaupdate none: FAILED". Through a pipe no run sets a title (run paths).
TEST_F(RunResult, TheTitleReachesATerminal) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string terminal = ptsname(master);
    testsupport::RunSpec setup;
    setup.workDir = NewFolder("qsa-e2e-title-");
    setup.env = UpdaterEnv("");
    setup.input = "\n";
    setup.outputDevice = terminal;
    testsupport::Child child;
    ASSERT_TRUE(testsupport::StartChild(UpdaterPath(), setup, child));
    close(child.inFd);
    std::string output;
    char buffer[4096];
    for (;;) {
        pollfd ready{master, POLLIN, 0};
        if (poll(&ready, 1, 20000) <= 0) break;
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got <= 0) break;  // EIO once the program has closed the terminal
        output.append(buffer, static_cast<size_t>(got));
    }
    int status = 0;
    waitpid(child.pid, &status, 0);
    close(master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << output;
    EXPECT_NE(output.find("\033]0;qsaupdate none: FAILED\007"), std::string::npos) << output;
}

// The requests after the final reset: only the /V check's reads.
std::vector<std::string> AfterLastReset(const std::vector<std::string>& requests) {
    size_t last = 0;
    for (size_t i = 0; i < requests.size(); ++i)
        if (requests[i].rfind("RESET ", 0) == 0) last = i;
    std::vector<std::string> after;
    for (size_t i = last + 1; i < requests.size(); ++i) after.push_back(requests[i].substr(0, requests[i].find(' ')));
    return after;
}

void ExpectOnlyReads(const std::vector<std::string>& commands) {
    static const std::regex kRead("PING|WHO_ARE_YOU|FILE_SIZE|FILE_READ|READ_OPT_MEM");
    for (const std::string& command : commands) EXPECT_TRUE(std::regex_match(command, kRead)) << command;
}

// A /V run that ended verified: exit 0, the closing line, and nothing but
// reads after the final reset, the stamp among them.
void ExpectVerified(const Outcome& run, const std::string& linkPattern) {
    EXPECT_EQ(run.exitCode, 0) << Tail(run.console);
    const std::regex ok("RESULT: OK " + linkPattern +
                        " K70QSA 00:50:C2:12:34:56 11\\.04\\.01\\.02 -> 16\\.02\\.10\\.02, 39 items written, "
                        "[0-9]+:[0-5][0-9] verified\r\n$");
    EXPECT_TRUE(std::regex_search(run.log, ok)) << Tail(run.log);
    EXPECT_NE(run.log.find("0 of 39 items would be updated; package stamp current\r\n"), std::string::npos);
    const std::vector<std::string> after = AfterLastReset(run.requests);
    EXPECT_FALSE(after.empty()) << "nothing asked after the restart";
    ExpectOnlyReads(after);
    EXPECT_GT(std::count(after.begin(), after.end(), "READ_OPT_MEM"), 0) << "the stamp was not read back";
}

// /V: after the restart the instrument is found again and listed; a whole
// update then ends verified. Over the network the check connects again to
// the same address and port.
TEST_F(RunResult, VerifyConfirmsAnUpdatedInstrument) {
    Scenario serial;
    serial.args = {"/V"};
    const Outcome run = Run(serial);
    ExpectVerified(run, "Com1");
    EXPECT_NE(run.log.find("User Changed Option : Verifying After Restart.\r\n"), std::string::npos);

    Scenario overTcp;
    overTcp.overTcp = true;
    overTcp.input = "{ADDR}\n";
    overTcp.args = {"/V"};
    ExpectVerified(Run(overTcp), "127\\.0\\.0\\.1:[0-9]+");
}

// A file the instrument loses at its restart is found missing: exit 1, and
// the result says how many items are not current.
TEST_F(RunResult, VerifyFailsWhenAFileIsLostAtTheRestart) {
    Scenario lossy;
    lossy.instrument = {"--lose-at-reset", "b:mer_ber.txt"};
    lossy.args = {"/v"};
    const Outcome run = Run(lossy);
    EXPECT_EQ(run.exitCode, 1) << Tail(run.console);
    EXPECT_NE(run.log.find("RESULT: FAILED Com1: verification: 1 of 39 items not current\r\n"), std::string::npos)
        << Tail(run.log);
    EXPECT_NE(run.console.find("\nPress ENTER to Exit\n"), std::string::npos);
    ExpectOnlyReads(AfterLastReset(run.requests));
    const std::vector<std::string> rows = CrLfLines(Record(run));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_NE(rows[1].find(",FAILED,verification: 1 of 39 items not current,"), std::string::npos) << rows[1];
}

}  // namespace
}  // namespace e2e
