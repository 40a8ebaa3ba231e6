// The real qsaupdate on PCs whose instrument is not on COM1 to COM8, and on
// PCs where it is not found at all: what the technician is told, port by
// port, before the address prompt.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "tests/support/e2e_live.h"
#include "tests/support/e2e_run.h"
#include "tests/support/sim_process.h"

namespace e2e {
namespace {

constexpr int kListedItems = 39;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// /L with the port named either way goes straight to COM12: the instrument
// on COM1 is never asked.
class NamedHighPort : public E2eTest, public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(NamedHighPort, ListsTheInstrumentThere) {
    Scenario listing;
    listing.comPort = 12;
    listing.decoyOnCom1 = {"--device-code", "0x10000"};
    listing.args = GetParam();
    const Outcome run = Run(listing);
    EXPECT_EQ(run.exitCode, 0) << Tail(run.console);
    EXPECT_TRUE(Has(run.log, "Quenthora Device Found on Com #12.          \r\n")) << Tail(run.log);
    EXPECT_TRUE(Has(run.log, std::to_string(kListedItems) + " of " + std::to_string(kListedItems) +
                                 " items would be updated"))
        << Tail(run.log);
    EXPECT_TRUE(run.decoyRequests.empty());
    EXPECT_FALSE(Has(run.console, "Looking for Device on Com9 "));
}

INSTANTIATE_TEST_SUITE_P(Spellings, NamedHighPort,
                         ::testing::Values(std::vector<std::string>{"/L", "/C12"},
                                           std::vector<std::string>{"/COM12", "/l"},
                                           std::vector<std::string>{"/c12", "/L"}));

// What is on COM3 of a PC where the search fails, and the one line that the
// log must then hold about it.
struct FailedSearchCase {
    const char* name;
    enum Com3 { Nothing, HeldByAnotherProgram, Silent, Instrument } com3;
    const char* deviceCode;  // qsasim --device-code, for Instrument
    const char* line;
};

void PrintTo(const FailedSearchCase& c, std::ostream* out) { *out << c.name; }

class FailedSearch : public E2eTest, public ::testing::WithParamInterface<FailedSearchCase> {};

TEST_P(FailedSearch, EachPortSaysWhyBeforeTheAddressPrompt) {
    const FailedSearchCase& c = GetParam();
    SilentLine line;
    SimProcess instrument;
    std::string com3;
    int holder = -1;
    if (c.com3 == FailedSearchCase::Instrument) {
        std::string error;
        ASSERT_TRUE(StartSimProcess(instrument, {"--save", NewFolder("qsa-e2e-state-"), "--device-code", c.deviceCode},
                                    &error))
            << error;
        com3 = instrument.ptyPath;
    } else if (c.com3 != FailedSearchCase::Nothing) {
        ASSERT_TRUE(OpenSilentLine(line));
        com3 = line.path;
    }
    if (c.com3 == FailedSearchCase::HeldByAnotherProgram) {
        // A terminal program left open on the port: it holds the port's lock.
        holder = open(com3.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    }
    testsupport::RunSpec setup;
    setup.workDir = NewFolder("qsa-e2e-work-");
    setup.env = UpdaterEnv(com3, 3);
    setup.input = "\n";  // no address: the run ends at the prompt
    const testsupport::RunResult run = testsupport::RunProgram(UpdaterPath(), setup);
    if (holder >= 0) close(holder);
    StopSimProcess(instrument);

    EXPECT_EQ(run.exitCode, 1);
    const std::string failed = "No Device found on any ComPort.                   \n";
    EXPECT_TRUE(Has(run.output, failed + c.line + "\nERROR: Quenthora Device Not Found on any Com Port.\n" +
                                    "Enter IP Address: "))
        << Tail(run.output);
    const std::string log = testsupport::ReadWholeFile(setup.workDir + "/uplog.txt");
    // The run's result line closes the log after the port's line.
    const std::string loggedEnd = "No Device found on any ComPort.                   \r\n" + std::string(c.line) +
                                  "\r\nRESULT: FAILED none: no instrument found\r\n";
    ASSERT_GE(log.size(), loggedEnd.size()) << log;
    EXPECT_EQ(log.substr(log.size() - loggedEnd.size()), loggedEnd) << Tail(log);
}

INSTANTIATE_TEST_SUITE_P(
    Com3, FailedSearch,
    ::testing::Values(
        FailedSearchCase{"NoPortAtAll", FailedSearchCase::Nothing, "", "No serial port found on this PC"},
        FailedSearchCase{"HeldByAnotherProgram", FailedSearchCase::HeldByAnotherProgram, "",
                         "Com3: in use by another program"},
        FailedSearchCase{"NothingAnswers", FailedSearchCase::Silent, "",
                         "Com3: no answer at 38400, 57600 or 115200 baud"},
        FailedSearchCase{"VoduWithoutR", FailedSearchCase::Instrument, "0x60000",
                         "Com3: device code 0x00060000 is not an accepted model (a VODu: run with /R to convert it)"},
        FailedSearchCase{"OtherDevice", FailedSearchCase::Instrument, "0x20000",
                         "Com3: device code 0x00020000 is not an accepted model"}),
    [](const ::testing::TestParamInfo<FailedSearchCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
