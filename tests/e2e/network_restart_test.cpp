// The instrument over TCP when its network service is not simply there: one
// that comes back late after the restart from its boot loader, and one that
// closes an idle connection.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/e2e_package.h"
#include "tests/support/e2e_run.h"
#include "tests/support/run_process.h"

namespace e2e {
namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class NetworkRestart : public E2eTest {};

// After the restart its network service refuses connections for 14 s, well
// past the 10 s pause: the updater keeps trying, as long as the serial path
// would search, and writes the files and the stamp once it is back.
TEST_F(NetworkRestart, ServiceBackFourteenSecondsAfterTheResetIsWaitedFor) {
    Scenario boot;
    boot.instrument = {"--boot-loader", "--reset-silence", "300", "--network-down", "14000"};
    boot.overTcp = true;
    boot.input = "{ADDR}\n";
    const Outcome run = Run(boot);
    EXPECT_EQ(run.exitCode, 0) << Tail(run.log);
    EXPECT_EQ(run.simStatus, 0) << "the instrument saw a protocol violation";
    EXPECT_FALSE(Has(run.log, "Not Responding")) << Tail(run.log);
    ExpectFlashHoldsImage(run.saveDir);
    ExpectDrivesHoldPackage(run.saveDir);
    EXPECT_TRUE(Has(run.log, "Package Version Upgraded to 16.2.10.2\r\n")) << Tail(run.log);
    const int restart = FirstRequest(run.requests, "RESET");
    ASSERT_GE(restart, 0);
    EXPECT_GT(FirstRequest(run.requests, "FILE_SIZE"), restart);
}

// An instrument that closes the connection once it has answered the ping:
// the format of /D, a request of one try, must go over a new connection.
TEST_F(NetworkRestart, FormatAfterTheInstrumentClosedTheConnection) {
    Scenario scenario;
    const std::string drive = NewFolder("qsa-e2e-drive-");
    std::ofstream(drive + "/keep.txt") << "gone once formatted\n";
    scenario.instrument = {"--fault", "PING:1:hangup", "--drive-a", drive};
    scenario.args = {"/D"};
    scenario.overTcp = true;
    scenario.input = "DRIVEA\n{ADDR}\n";
    const Outcome run = Run(scenario);
    EXPECT_EQ(run.exitCode, 0) << Tail(run.console);
    EXPECT_TRUE(Has(run.log, "Drive A Formatted\r\n")) << Tail(run.log);
    EXPECT_EQ(CountRequests(run.requests, "FORMAT"), 1);
    EXPECT_FALSE(testsupport::FileExists(run.saveDir + "/a/keep.txt"));
}

}  // namespace
}  // namespace e2e
