// A USB serial adapter whose latency timer holds every reply back makes a
// firmware update many minutes longer. The updater measures it while it
// programs the flash and says once what it costs and how to cure it; a
// healthy line, or one held back by no more than its own jitter, keeps the
// log exactly as it was. The image of the toolchain package (404 records)
// is small enough for four runs at once against paced instruments.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/e2e_run.h"

namespace e2e {
namespace {

constexpr char kSmallImageUpdater[] = QSA_TOOLCHAIN_DIR "/qsaupdate";
constexpr char kNamed[] = ": the serial adapter holds each reply about ";
// The round trips are timed by a millisecond tick, which may cut one off;
// a busy machine adds to them.
constexpr int kLeastSaidMs = 15;
constexpr int kMostSaidMs = 20;

struct HoldCase {
    const char* hold;  // qsasim --reply-hold
    bool overTcp;
    bool named;
};

// The adapter's line, with the count of how often it was logged.
std::string AdapterLine(const std::string& log, int* count) {
    std::string line;
    *count = 0;
    for (size_t at = log.find(kNamed); at != std::string::npos; at = log.find(kNamed, at + 1)) {
        ++*count;
        const size_t begin = log.rfind('\n', at) + 1;
        line = log.substr(begin, log.find('\n', at) + 1 - begin);
    }
    return line;
}

// One paced instrument per case, each on a port of its own or over TCP.
template <size_t N>
std::vector<Scenario> HeldInstruments(const HoldCase (&cases)[N], const std::string& updater,
                                      const std::vector<std::string>& args) {
    std::vector<Scenario> scenarios;
    int port = 1;
    for (const HoldCase& c : cases) {
        Scenario scenario;
        scenario.updater = updater;
        scenario.args = args;
        scenario.instrument = {"--baud", "115200", "--pace", "--reply-hold", c.hold};
        scenario.overTcp = c.overTcp;
        if (c.overTcp) scenario.input = "{ADDR}\n";
        scenario.comPort = port++;
        scenarios.push_back(scenario);
    }
    return scenarios;
}

// The line names the port and a hold near the instrument's 16 ms.
void ExpectHoldSaid(const std::string& line, int comPort) {
    const std::string link = "Com" + std::to_string(comPort);
    ASSERT_EQ(line.rfind(link + kNamed, 0), 0u) << line;
    const int saidMs = std::atoi(line.c_str() + link.size() + std::string(kNamed).size());
    EXPECT_GE(saidMs, kLeastSaidMs) << line;
    EXPECT_LE(saidMs, kMostSaidMs) << line;
}

class SlowAdapter : public E2eTest {};

TEST_F(SlowAdapter, IsNamedOnceWithWhatItCostsAndNeverOnAHealthyLine) {
    const HoldCase cases[] = {
        {"0", false, false},   // a healthy paced line
        {"2", false, false},   // an adapter set to 2 ms: within the line's own jitter
        {"16", false, true},   // the usual setting
        {"16", true, false},   // over TCP nothing is said
    };
    const std::vector<Scenario> scenarios = HeldInstruments(cases, kSmallImageUpdater, {});
    const std::vector<Outcome> runs = RunTogether(scenarios);
    ASSERT_EQ(runs.size(), std::size(cases));
    for (size_t i = 0; i < runs.size(); ++i) {
        const HoldCase& c = cases[i];
        const Outcome& run = runs[i];
        SCOPED_TRACE(std::string("held ") + c.hold + (c.overTcp ? " ms over TCP" : " ms"));
        EXPECT_EQ(run.exitCode, 0) << Tail(run.console);
        int count = 0;
        const std::string line = AdapterLine(run.log, &count);
        if (!c.named) {
            EXPECT_EQ(count, 0) << line;
            continue;
        }
        EXPECT_EQ(count, 1) << run.log;
        ExpectHoldSaid(line, scenarios[i].comPort);
        // Judged after 220 of the 404 records: the other 184 take some 3 s
        // longer.
        EXPECT_NE(line.find(" ms back; this update takes about 5 s longer. On Windows set the port's Latency "
                            "Timer to 1 ms (Device Manager, the port's Properties, Port Settings, Advanced).\r\n"),
                  std::string::npos)
            << line;
        // Said on the console too, as every logged line is.
        EXPECT_NE(run.console.find(line.substr(0, line.size() - 2)), std::string::npos);
    }
}

// The listing's estimate in seconds: "about 5 min 20 s", "about 14 min",
// "about 40 s"; -1 when there is none.
int EstimateSeconds(const std::string& log) {
    const std::string said = "An update would take about ";
    const size_t at = log.find(said);
    if (at == std::string::npos) return -1;
    const std::string text = log.substr(at + said.size(), log.find('\n', at) - at - said.size());
    int minutes = 0;
    int seconds = 0;
    if (std::sscanf(text.c_str(), "%d min %d s", &minutes, &seconds) >= 1 && text.find(" min") != std::string::npos) {
        return minutes * 60 + seconds;
    }
    return std::sscanf(text.c_str(), "%d s", &seconds) == 1 ? seconds : -1;
}

// /L measures the hold on the exchanges of its row checks and counts it on
// every exchange the update would make: on the sample package the real
// update at 16 ms took 13:58 against 5:12 on a healthy line.
TEST_F(SlowAdapter, ListingCountsTheHoldInItsEstimate) {
    const HoldCase cases[] = {
        {"0", false, false},
        {"16", false, true},
        {"16", true, false},
    };
    const std::vector<Scenario> scenarios = HeldInstruments(cases, ShippedUpdaterPath(), {"/L"});
    const std::vector<Outcome> runs = RunTogether(scenarios);
    ASSERT_EQ(runs.size(), std::size(cases));
    const int healthySeconds = EstimateSeconds(runs[0].log);
    ASSERT_GT(healthySeconds, 4 * 60) << Tail(runs[0].log);
    for (size_t i = 0; i < runs.size(); ++i) {
        const HoldCase& c = cases[i];
        const Outcome& run = runs[i];
        SCOPED_TRACE(std::string("held ") + c.hold + (c.overTcp ? " ms over TCP" : " ms"));
        EXPECT_EQ(run.exitCode, 0) << Tail(run.console);
        const int estimate = EstimateSeconds(run.log);
        int count = 0;
        const std::string line = AdapterLine(run.log, &count);
        if (!c.named) {
            EXPECT_EQ(count, 0) << line;
            if (!c.overTcp) continue;
            // No speed switch over TCP, and nothing added.
            EXPECT_GT(estimate, 0) << Tail(run.log);
            EXPECT_LE(estimate, healthySeconds) << Tail(run.log);
            continue;
        }
        EXPECT_EQ(count, 1) << run.log;
        ExpectHoldSaid(line, scenarios[i].comPort);
        EXPECT_NE(line.find(" ms back; an update would take about "), std::string::npos) << line;
        // Some 32,000 exchanges held 16 ms: about 8.5 min more; a busy
        // machine stretches the measured round trips.
        EXPECT_GE(estimate, healthySeconds + 7 * 60) << Tail(run.log);
        EXPECT_LE(estimate, healthySeconds + 11 * 60) << Tail(run.log);
        // Said before the estimate it explains.
        EXPECT_LT(run.log.find(line), run.log.find("An update would take")) << Tail(run.log);
    }
}

}  // namespace
}  // namespace e2e
