// Whole runs against instruments that answer late or name one fixed command
// code: a reply that comes after its timeout must not be taken for the
// answer to a later request, and no request may lose its answer to that
// protection.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/e2e_package.h"
#include "tests/support/e2e_run.h"
#include "tests/support/run_process.h"

namespace e2e {
namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string PackageBytes(const std::string& drive, const std::string& name) {
    for (const ExpectedFile& f : PackageFiles())
        if (f.drive == drive && f.name == name) return f.bytes;
    ADD_FAILURE() << "no package file " << drive << ":" << name;
    return {};
}

class LateReplyRun : public E2eTest, public ::testing::WithParamInterface<bool> {
protected:
    static constexpr char kOwnCalibration[] = "this instrument's own switch calibration\r\n";
    // Drive a: with the instrument's own a:sw1x4.cal; a:lpflna.cal, the
    // next row, is absent.
    std::string DriveWithOwnCalibration() {
        const std::string folder = NewFolder("qsa-e2e-drive-");
        std::ofstream(folder + "/sw1x4.cal", std::ios::binary) << kOwnCalibration;
        return folder;
    }
};

// The size query of a:sw1x4.cal (the 16th size query: 15 modules come
// first) is answered 3.3 s late, after its 3 s timeout and after the retry
// went out; the retry's reply follows 0.3 s later. The next row's own
// answer (a:lpflna.cal is absent) must decide that row, and every row after
// it must get its own answer too.
TEST_P(LateReplyRun, SizeAnsweredAfterItsTimeoutShiftsNoRow) {
    Scenario scenario;
    scenario.instrument = {"--ident", "app=16.2.10.2", "--drive-a", DriveWithOwnCalibration(),
                           "--fault", "FILE_SIZE:16:delay:3300", "--fault", "FILE_SIZE:17:delay:300"};
    scenario.overTcp = GetParam();
    if (scenario.overTcp) scenario.input = "{ADDR}\n";
    const Outcome run = Run(scenario);

    EXPECT_EQ(run.exitCode, 0) << Tail(run.log);
    EXPECT_EQ(run.simStatus, 0) << "the instrument saw a protocol violation";
    EXPECT_FALSE(Has(run.log, "ERROR")) << Tail(run.log);
    // The delay hit the row it was meant for, once per try.
    int delayed = 0;
    for (const std::string& r : run.requests) {
        if (!Has(r, "fault=delay")) continue;
        ++delayed;
        EXPECT_TRUE(Has(r, "a:sw1x4.cal")) << r;
    }
    EXPECT_EQ(delayed, 2);
    EXPECT_EQ(CountRequests(run.requests, "FILE_SIZE"), static_cast<int>(PackageFiles().size()) + 1);
    // Kept, as it exists; the absent table next to it installed.
    EXPECT_EQ(testsupport::ReadWholeFile(run.saveDir + "/a/sw1x4.cal"), kOwnCalibration);
    EXPECT_EQ(testsupport::ReadWholeFile(run.saveDir + "/a/lpflna.cal"), PackageBytes("a", "lpflna.cal"));
    EXPECT_TRUE(Has(run.log, "a:lpflna.cal     Done")) << Tail(run.log);
    // Every other file of the package is where it belongs.
    for (const ExpectedFile& f : PackageFiles()) {
        if (f.name == "sw1x4.cal") continue;
        EXPECT_EQ(testsupport::ReadWholeFile(run.saveDir + "/" + f.drive + "/" + f.name), f.bytes)
            << f.drive << ":" << f.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Links, LateReplyRun, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Tcp" : "Serial"; });

class FixedCodeRun : public E2eTest, public ::testing::WithParamInterface<bool> {};

// An instrument that names command code 0 in every reply, whose first ping
// goes unanswered: the format of /D has a single try of 120 s, and its
// reply must be taken although it names the ping's code.
TEST_P(FixedCodeRun, FormatAfterAnUnansweredFirstPingSucceeds) {
    Scenario scenario;
    const std::string drive = NewFolder("qsa-e2e-drive-");
    std::ofstream(drive + "/keep.txt") << "gone once formatted\n";
    scenario.instrument = {"--reply-code", "0", "--fault", "PING:1:silent", "--drive-a", drive};
    scenario.args = {"/D"};
    scenario.overTcp = GetParam();
    scenario.input = scenario.overTcp ? "DRIVEA\n{ADDR}\n" : "DRIVEA\n";
    const Outcome run = Run(scenario);

    EXPECT_EQ(run.exitCode, 0) << Tail(run.console);
    EXPECT_TRUE(Has(run.log, "Drive A Formatted\r\n")) << Tail(run.log);
    EXPECT_FALSE(Has(run.log, "ERROR")) << Tail(run.log);
    EXPECT_EQ(CountRequests(run.requests, "PING"), 2);
    EXPECT_EQ(CountRequests(run.requests, "FORMAT"), 1);
    EXPECT_FALSE(testsupport::FileExists(run.saveDir + "/a/keep.txt"));
    // Taken when it came, not after the format's 120 s.
    EXPECT_LT(run.seconds, 60.0);
}

INSTANTIATE_TEST_SUITE_P(Links, FixedCodeRun, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Tcp" : "Serial"; });

}  // namespace
}  // namespace e2e
