// /L, the check that changes nothing: the real qsaupdate against simulated
// instruments. Each instrument of the table is listed, then updated for real
// from the same starting state: the rows the update writes must be exactly
// the rows the listing called due, so the listing can never promise one
// thing and the update do another.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "tests/support/e2e_package.h"
#include "tests/support/e2e_run.h"
#include "tests/support/sim_process.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

constexpr char kPackageStamp[] = "10020A02";
constexpr int kPackageItems = 39;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::string FirstToken(const std::string& line) { return line.substr(0, line.find(' ')); }

// One row of the listing as printed: "  7  a:qam_sq.sqsa  V13.06.11.04  absent  due".
struct ListedRow {
    std::string name;
    std::string verdict;  // "due", "current", "skipped" or "unknown"
    std::string line;
};

struct Listing {
    std::map<int, ListedRow> rows;
    std::string stamp;    // the package stamp row's verdict
    std::string summary;  // the closing count
    std::string refusal;  // the closing refusal, when the update would be refused
};

Listing ParseListing(const std::string& log) {
    Listing listing;
    for (const std::string& line : LinesOf(log)) {
        if (line.rfind("     package stamp ", 0) == 0) {
            listing.stamp = line.substr(line.find_last_of(' ') + 1);
            if (Has(line, " unknown: ")) listing.stamp = "unknown";
            continue;
        }
        if (Has(line, " items would be updated")) {
            listing.summary = line;
            continue;
        }
        if (line.rfind("The update would be refused: ", 0) == 0) {
            listing.refusal = line;
            continue;
        }
        std::istringstream in(line);
        int index = -1;
        std::string name;
        if (!(in >> index >> name) || index < 0) continue;
        ListedRow row{name, "", line};
        const size_t unknown = line.find("  unknown: ");
        row.verdict = unknown != std::string::npos ? "unknown" : line.substr(line.find_last_of(' ') + 1);
        listing.rows[index] = row;
    }
    return listing;
}

// What a real update wrote, as its log tells it: each written item has its
// completion line, which starts with the item's name.
std::set<std::string> WrittenItems(const std::string& log) {
    std::set<std::string> written;
    for (const std::string& line : LinesOf(log)) {
        const size_t done = line.find(" Done Ec:");
        if (done == std::string::npos) continue;
        written.insert(FirstToken(line));
    }
    return written;
}

// The rows the update must write, given the listing: every due row, up to
// the first row the instrument could not tell about (there the update stops).
std::set<std::string> DueBeforeFirstUnreadable(const Listing& listing, bool* stopped) {
    std::set<std::string> due;
    *stopped = false;
    for (const auto& [index, row] : listing.rows) {
        if (row.verdict == "unknown") {
            *stopped = true;
            break;
        }
        if (row.verdict == "due") due.insert(row.name);
    }
    return due;
}

// Drive folders that hold the whole package, with changes for one case.
struct Drives {
    std::string a;
    std::string b;
};

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

std::string WithVersion(const std::string& bytes, uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
    std::string changed = bytes;
    changed[0] = static_cast<char>(b0);
    changed[1] = static_cast<char>(b1);
    changed[2] = static_cast<char>(b2);
    changed[3] = static_cast<char>(b3);
    return changed;
}

// What each case does to an up-to-date instrument's drives.
enum class DriveChange { None, Empty, OlderSource, NewerSlm, NoCalibration, LongerHrc, NoSourceNoCalibration };

Drives MakeDrives(const std::string& root, DriveChange change) {
    Drives drives{root + "/a", root + "/b"};
    fs::create_directories(drives.a);
    fs::create_directories(drives.b);
    if (change == DriveChange::Empty) return drives;
    for (const ExpectedFile& f : PackageFiles()) {
        std::string bytes = f.bytes;
        if (change == DriveChange::OlderSource && f.name == "source.sqsa") bytes = WithVersion(bytes, 13, 10, 29, 1);
        if (change == DriveChange::NewerSlm && f.name == "slm.sqsa") bytes = WithVersion(bytes, 12, 4, 2, 4);
        const bool noCalibration =
            change == DriveChange::NoCalibration || change == DriveChange::NoSourceNoCalibration;
        if (noCalibration && f.name == "sw1x4.cal") continue;
        if (change == DriveChange::NoSourceNoCalibration && f.name == "source.sqsa") continue;
        if (change == DriveChange::LongerHrc && f.name == "hrc.base") bytes += '\n';
        WriteFile((f.drive == "a" ? drives.a : drives.b) + "/" + f.name, bytes);
    }
    return drives;
}

struct InstrumentCase {
    const char* label;
    DriveChange drives;
    std::vector<std::string> options;  // further qsasim options
    std::vector<std::string> args;     // further qsaupdate options
    int listExit;                      // 0: every row read, 1: a row could not be read
    std::map<std::string, std::string> verdicts;  // rows whose verdict the case is about
    const char* stamp;                 // verdict of the package stamp row
    // The gate the listing must end with, in place of the count: the update
    // then refuses too, and writes nothing.
    const char* refusal = nullptr;
    bool overTcp = false;
};

const char* kUpToDateApp = "app=16.2.10.2";

const InstrumentCase kInstruments[] = {
    {"Fresh", DriveChange::Empty, {"--optmem", "00000000"}, {}, 0,
     {{"application.mot", "due"}, {"a:source.sqsa", "due"}, {"a:sw1x4.cal", "due"}, {"b:hrc.base", "due"}},
     "due"},
    {"UpToDate", DriveChange::None, {"--ident", kUpToDateApp, "--optmem", kPackageStamp}, {}, 0,
     {{"application.mot", "current"}, {"a:source.sqsa", "current"}, {"b:hrc.base", "current"}}, "current"},
    {"OneModuleOlder", DriveChange::OlderSource, {"--ident", kUpToDateApp, "--optmem", kPackageStamp}, {}, 0,
     {{"a:source.sqsa", "due"}, {"a:slm.sqsa", "current"}}, "current"},
    {"OneModuleNewer", DriveChange::NewerSlm, {"--ident", kUpToDateApp, "--optmem", kPackageStamp}, {}, 0,
     {{"a:slm.sqsa", "current"}}, "current"},
    {"CalibrationAbsent", DriveChange::NoCalibration, {"--ident", kUpToDateApp, "--optmem", kPackageStamp}, {}, 0,
     {{"a:sw1x4.cal", "due"}, {"a:lpflna.cal", "current"}}, "current"},
    {"SizeDiffers", DriveChange::LongerHrc, {"--ident", kUpToDateApp, "--optmem", kPackageStamp}, {}, 0,
     {{"b:hrc.base", "due"}, {"b:irc.base", "current"}}, "current"},
    {"BootLoader", DriveChange::None, {"--boot-loader", "--reset-silence", "300", "--optmem", kPackageStamp}, {},
     0, {{"application.mot", "due"}, {"a:source.sqsa", "current"}}, "current"},
    {"OldStamp", DriveChange::None, {"--ident", kUpToDateApp, "--optmem", "10020A01"}, {}, 0,
     {{"application.mot", "current"}}, "due"},
    {"ForcedUpToDate", DriveChange::None, {"--ident", kUpToDateApp, "--optmem", kPackageStamp}, {"/F"}, 0,
     {{"application.mot", "due"}, {"a:source.sqsa", "due"}, {"b:hrc.base", "due"}}, "due"},
    // The fourth size query (a:rsvp.sqsa) goes unanswered on every try.
    {"FailingSizeQuery", DriveChange::None,
     {"--ident", kUpToDateApp, "--optmem", kPackageStamp, "--fault", "FILE_SIZE:4:silent", "--fault",
      "FILE_SIZE:5:silent", "--fault", "FILE_SIZE:6:silent"},
     {}, 1, {{"a:cso_ctb.sqsa", "current"}, {"a:rsvp.sqsa", "unknown"}, {"a:ssr.sqsa", "current"}}, "current"},
    // The update's gates: the rows are still listed as they stand, but the
    // listing ends with the refusal the update would meet.
    {"OnBatteries", DriveChange::OlderSource, {"--ident", kUpToDateApp, "--optmem", kPackageStamp, "--power", "none"},
     {}, 1, {{"a:source.sqsa", "due"}}, "current",
     "the K70 QSA runs on batteries; Device Must be on External Power to Upgrade (/P overrides)"},
    {"OnBatteriesWithP", DriveChange::OlderSource,
     {"--ident", kUpToDateApp, "--optmem", kPackageStamp, "--power", "none"}, {"/P"}, 0, {{"a:source.sqsa", "due"}},
     "current"},
    {"OnBatteriesInBootLoader", DriveChange::None,
     {"--boot-loader", "--reset-silence", "300", "--optmem", kPackageStamp, "--power", "none"}, {}, 0,
     {{"application.mot", "due"}}, "current"},
    {"TwoStepFirmware", DriveChange::None, {"--ident", "app=8.0.0.0", "--optmem", kPackageStamp}, {}, 1,
     {{"application.mot", "due"}},
     "current", "its firmware 08.00.00.00 must first be upgraded to V11.4.1.2 (Flash Algorithm Change Required)"},
    {"UnknownFlash", DriveChange::OlderSource, {"--ident", "flash=1234/5678", "--optmem", kPackageStamp}, {}, 1,
     {{"application.mot", "due"}, {"a:source.sqsa", "due"}}, "current",
     "the flash type of Flash ID \"1234/5678\" is unknown, so it cannot be erased"},
    // With the firmware current nothing is erased: the files go over.
    {"UnknownFlashFirmwareCurrent", DriveChange::OlderSource,
     {"--ident", "flash=1234/5678", "--ident", kUpToDateApp, "--optmem", kPackageStamp}, {}, 0,
     {{"application.mot", "current"}, {"a:source.sqsa", "due"}}, "current"},
    // Other ways of saying that a file is missing: the size -1, with its read
    // refused, and a refused size query. Both are answers, not doubt: the
    // missing module and table are due, and the update installs them.
    {"MissingAsMinusOneOverTcp", DriveChange::NoSourceNoCalibration,
     {"--ident", kUpToDateApp, "--optmem", kPackageStamp, "--missing-file", "minus-one"}, {}, 0,
     {{"a:source.sqsa", "due"}, {"a:sw1x4.cal", "due"}, {"a:slm.sqsa", "current"}}, "current", nullptr, true},
    {"MissingAsRefusedSize", DriveChange::NoSourceNoCalibration,
     {"--ident", kUpToDateApp, "--optmem", kPackageStamp, "--missing-file", "refused"}, {}, 0,
     {{"a:source.sqsa", "due"}, {"a:sw1x4.cal", "due"}, {"a:slm.sqsa", "current"}}, "current"},
    {"MissingAsRefusedSizeOverTcp", DriveChange::NoSourceNoCalibration,
     {"--ident", kUpToDateApp, "--optmem", kPackageStamp, "--missing-file", "refused"}, {}, 0,
     {{"a:source.sqsa", "due"}, {"a:sw1x4.cal", "due"}}, "current", nullptr, true},
};

void PrintTo(const InstrumentCase& c, std::ostream* os) { *os << c.label; }

class ListedThenUpdated : public E2eTest, public ::testing::WithParamInterface<InstrumentCase> {};

TEST_P(ListedThenUpdated, TheUpdateWritesExactlyTheRowsTheListingCalledDue) {
    const InstrumentCase& c = GetParam();
    const Drives drives = MakeDrives(NewFolder("qsa-list-drives-"), c.drives);
    Scenario scenario;
    scenario.instrument = {"--drive-a", drives.a, "--drive-b", drives.b};
    scenario.instrument.insert(scenario.instrument.end(), c.options.begin(), c.options.end());
    scenario.args = c.args;
    scenario.args.push_back("/L");
    scenario.overTcp = c.overTcp;
    if (c.overTcp) scenario.input = "{ADDR}\n";

    const Outcome listed = Run(scenario);
    ASSERT_EQ(listed.exitCode, c.listExit) << Tail(listed.console);
    EXPECT_EQ(listed.simStatus, 0);
    const Listing listing = ParseListing(listed.log);
    ASSERT_EQ(static_cast<int>(listing.rows.size()), kPackageItems) << Tail(listed.log, 4000);
    for (const auto& [name, verdict] : c.verdicts) {
        bool found = false;
        for (const auto& [index, row] : listing.rows) {
            if (row.name != name) continue;
            found = true;
            EXPECT_EQ(row.verdict, verdict) << row.line;
        }
        EXPECT_TRUE(found) << name;
    }
    EXPECT_EQ(listing.stamp, c.stamp);
    int due = 0;
    for (const auto& [index, row] : listing.rows) due += row.verdict == "due" ? 1 : 0;
    if (c.refusal != nullptr) {
        EXPECT_EQ(listing.refusal,
                  std::string("The update would be refused: ") + c.refusal + "; nothing would be updated");
        EXPECT_EQ(listing.summary, "") << "a refused update has no count";
    } else {
        EXPECT_EQ(listing.refusal, "");
        EXPECT_EQ(listing.summary.rfind(std::to_string(due) + " of 39 items would be updated", 0), 0u)
            << listing.summary;
    }
    // The log holds the listing as the console showed it.
    EXPECT_TRUE(Has(listed.console, "Row  Item  "));
    EXPECT_FALSE(Has(listed.console, "Press")) << "a listing waits for no key";

    scenario.args.pop_back();
    const Outcome updated = Run(scenario);
    bool stopped = c.refusal != nullptr;
    const std::set<std::string> expected =
        stopped ? std::set<std::string>{} : DueBeforeFirstUnreadable(listing, &stopped);
    EXPECT_EQ(WrittenItems(updated.log), expected) << Tail(updated.log, 4000);
    EXPECT_EQ(updated.exitCode, stopped ? 1 : 0) << Tail(updated.console);
    const bool stampWritten = CountRequests(updated.requests, "WRITE_OPT_MEM") > 0;
    EXPECT_EQ(stampWritten, !stopped && listing.stamp == "due");
}

INSTANTIATE_TEST_SUITE_P(Instruments, ListedThenUpdated, ::testing::ValuesIn(kInstruments),
                         [](const ::testing::TestParamInfo<InstrumentCase>& info) { return info.param.label; });

class ListMode : public E2eTest {
protected:
    // The instrument's state as it is saved without any host: the baseline
    // that a listing must leave untouched.
    std::string SaveUntouched(const std::vector<std::string>& options) {
        const std::string dir = NewFolder("qsa-list-baseline-");
        std::vector<std::string> args{"--save", dir};
        args.insert(args.end(), options.begin(), options.end());
        SimProcess instrument;
        std::string error;
        EXPECT_TRUE(StartSimProcess(instrument, args, &error)) << error;
        EXPECT_EQ(StopSimProcess(instrument), 0);
        return dir;
    }
};

// Every saved file of the instrument but its request record and report.
void ExpectSameState(const std::string& before, const std::string& after) {
    for (const char* file : {"flash.bin", "flash-ranges.txt", "optmem.bin", "updatestate.txt"}) {
        EXPECT_EQ(testsupport::ReadWholeFile(after + "/" + file), testsupport::ReadWholeFile(before + "/" + file))
            << file;
    }
    for (const char* drive : {"a", "b"}) {
        std::set<std::string> names;
        for (const std::string& dir : {before, after}) {
            if (!fs::exists(dir + "/" + drive)) continue;
            for (const auto& entry : fs::directory_iterator(dir + "/" + drive)) names.insert(entry.path().filename());
        }
        for (const std::string& name : names) {
            const std::string path = std::string("/") + drive + "/" + name;
            EXPECT_EQ(testsupport::FileExists(after + path), testsupport::FileExists(before + path)) << path;
            EXPECT_EQ(testsupport::ReadWholeFile(after + path), testsupport::ReadWholeFile(before + path)) << path;
        }
    }
}

void ExpectOnlyReadRequests(const std::vector<std::string>& requests) {
    const std::set<std::string> reads{"PING", "WHO_ARE_YOU", "FILE_SIZE", "FILE_READ", "READ_OPT_MEM"};
    ASSERT_FALSE(requests.empty());
    for (const std::string& request : requests) EXPECT_TRUE(reads.count(FirstToken(request))) << request;
}

// Over the serial port (no speed change) and over TCP, both byte orders:
// only reads, and the instrument saved exactly as it was.
TEST_F(ListMode, SendsOnlyReadRequestsAndLeavesTheInstrumentAsItWas) {
    const Drives drives = MakeDrives(NewFolder("qsa-list-drives-"), DriveChange::OlderSource);
    const std::vector<std::string> serial{"--drive-a", drives.a, "--drive-b", drives.b, "--optmem", "10020A01",
                                          "--format-needed", "ab"};
    std::vector<std::string> tcp = serial;
    tcp.push_back("--little-endian");

    Scenario overSerial;
    overSerial.instrument = serial;
    overSerial.args = {"/l"};
    const Outcome bySerial = Run(overSerial);
    EXPECT_EQ(bySerial.exitCode, 0) << Tail(bySerial.console);
    ExpectOnlyReadRequests(bySerial.requests);
    ExpectSameState(SaveUntouched(serial), bySerial.saveDir);
    EXPECT_TRUE(Has(bySerial.log, "User Changed Option : List and Check Only.\r\n"));
    EXPECT_TRUE(Has(bySerial.log, "2 of 39 items would be updated; package stamp old\r\n")) << Tail(bySerial.log);

    Scenario overTcp;
    overTcp.instrument = tcp;
    overTcp.overTcp = true;
    overTcp.input = "{ADDR}\n";
    overTcp.args = {"/L"};
    const Outcome byTcp = Run(overTcp);
    EXPECT_EQ(byTcp.exitCode, 0) << Tail(byTcp.console);
    ExpectOnlyReadRequests(byTcp.requests);
    ExpectSameState(SaveUntouched(tcp), byTcp.saveDir);
    EXPECT_TRUE(Has(byTcp.log, "2 of 39 items would be updated; package stamp old\r\n")) << Tail(byTcp.log);
}

// The verify pass technicians ask for: a full update, then /L against the
// instrument it left behind. Every row current, the stamp current, exit 0.
TEST_F(ListMode, RightAfterAFullUpdateEveryRowIsCurrent) {
    const Outcome update = Run(Scenario{});
    ASSERT_EQ(update.exitCode, 0) << Tail(update.console);

    Scenario verify;
    verify.instrument = {"--drive-a", update.saveDir + "/a", "--drive-b", update.saveDir + "/b",
                         "--optmem", OptMemHex(update.saveDir), "--ident", kUpToDateApp};
    verify.args = {"/L"};
    const Outcome listed = Run(verify);
    EXPECT_EQ(listed.exitCode, 0) << Tail(listed.console);
    const Listing listing = ParseListing(listed.log);
    ASSERT_EQ(static_cast<int>(listing.rows.size()), kPackageItems) << Tail(listed.log, 4000);
    for (const auto& [index, row] : listing.rows) EXPECT_EQ(row.verdict, "current") << row.line;
    EXPECT_EQ(listing.stamp, "current");
    EXPECT_EQ(listing.summary, "0 of 39 items would be updated; package stamp current");
}

// Whatever cannot be read makes the exit code 1, and the row says why: a
// lost identification leaves the image's verdict open, a lost option-memory
// read the stamp's.
TEST_F(ListMode, AnUnreadableIdentificationOrStampIsReportedAndFails) {
    Scenario scenario;
    scenario.instrument = {"--fault", "WHO_ARE_YOU:1:status", "--fault", "WHO_ARE_YOU:2:status", "--fault",
                           "WHO_ARE_YOU:3:status", "--fault", "READ_OPT_MEM:1:status", "--fault",
                           "READ_OPT_MEM:2:status", "--fault", "READ_OPT_MEM:3:status"};
    scenario.args = {"/L"};
    const Outcome listed = Run(scenario);
    EXPECT_EQ(listed.exitCode, 1) << Tail(listed.console);
    const Listing listing = ParseListing(listed.log);
    ASSERT_EQ(listing.rows.count(0), 1u) << Tail(listed.log, 4000);
    EXPECT_EQ(listing.rows.at(0).verdict, "unknown") << listing.rows.at(0).line;
    EXPECT_TRUE(Has(listing.rows.at(0).line, "unknown: WhoAreYou: ")) << listing.rows.at(0).line;
    EXPECT_EQ(listing.stamp, "unknown");
    EXPECT_TRUE(Has(listing.summary, "1 could not be read; package stamp unknown")) << listing.summary;
    ExpectOnlyReadRequests(listed.requests);
}

// /L changes nothing, so a /D beside it neither asks for a drive nor formats.
TEST_F(ListMode, OutranksFormatWithoutAsking) {
    Scenario scenario;
    scenario.args = {"/D", "/L"};
    scenario.input = "DRIVEA\n";
    const Outcome listed = Run(scenario);
    EXPECT_EQ(listed.exitCode, 0) << Tail(listed.console);
    EXPECT_FALSE(Has(listed.console, "Enter DRIVEA or DRIVEB")) << Tail(listed.console);
    EXPECT_EQ(CountRequests(listed.requests, "FORMAT"), 0);
    ExpectOnlyReadRequests(listed.requests);
}

}  // namespace
}  // namespace e2e
