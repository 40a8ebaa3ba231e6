// The exchange keeps pace with a real line. Against an instrument that
// answers no faster than 115200 baud allows, a run of short exchanges must
// cost about their wire time: the wait for a reply is driven by the bytes
// arriving, not by fixed sleeps between empty polls. A host that sleeps
// 10 ms after every empty poll notices each ping reply (5.6 ms of wire)
// only after its first sleep, which makes such a run take about twice its
// wire time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/exchange.h"
#include "link/serial_link.h"
#include "link/session.h"
#include "tests/support/raw_peer.h"
#include "tests/support/run_process.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/sim_process.h"

namespace {

constexpr uint32_t kLineBaud = 115200;
// Enough pings for the run to last over two seconds of pure wire time, so
// the machine's scheduling noise averages out.
constexpr int kPings = 400;
constexpr uint32_t kPingTimeoutMs = 3000;
constexpr unsigned kPingTries = 1;
constexpr long long kMinWireMs = 2000;
// For the median ping against its share of the wire time. Healthy pings
// land near 1.15; blind sleeping puts every ping near 1.8.
constexpr double kMaxRatioToWire = 1.5;
// The simulator cannot answer faster than the wire; if it did, it was not
// pacing and the measurement says nothing.
constexpr double kMinRatioToWire = 0.95;
constexpr int kFirstPort = 1;
constexpr int kLastPort = 8;

// The least time the instrument's line needed, from its saved report.
long long LowerBoundMs(const std::string& saveDir) {
    std::string report = testsupport::ReadWholeFile(saveDir + "/report.txt");
    const std::string key = "lower-bound-ms ";
    size_t at = report.find(key);
    if (at == std::string::npos) return -1;
    return std::atoll(report.c_str() + at + key.size());
}

class PacedExchange : public ::testing::Test {
protected:
    void SetUp() override {
        saveDir_ = testsupport::MakeScratchFolder("qsa-paced");
        std::string error;
        ASSERT_TRUE(StartSimProcess(instrument_, {"--baud", "115200", "--pace", "--save", saveDir_}, &error))
            << error;
        // COM1 is the instrument; no other port exists, so nothing real is touched.
        for (int port = kFirstPort; port <= kLastPort; ++port) {
            std::string name = "QSA_COM" + std::to_string(port);
            env_.push_back(std::make_unique<rawpeer::ScopedEnv>(
                name.c_str(), port == kFirstPort ? std::optional<std::string>(instrument_.ptyPath) : ""));
        }
        ASSERT_EQ(OpenComPort(session_->serialHandle, kFirstPort, kLineBaud), 1);
    }
    void TearDown() override { CloseLink(*session_); }

    // Stops the instrument so that it writes its report.
    long long StopAndReadLowerBound() {
        EXPECT_EQ(StopSimProcess(instrument_), 0) << "the instrument saw a protocol violation";
        return LowerBoundMs(saveDir_);
    }

    std::string saveDir_;
    SimProcess instrument_;
    std::vector<std::unique_ptr<rawpeer::ScopedEnv>> env_;
    std::unique_ptr<DeviceSession> session_ = std::make_unique<DeviceSession>();
};

TEST_F(PacedExchange, PingsCostAboutTheirWireTime) {
    std::vector<double> pingMs;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kPings; ++i) {
        auto pingStart = std::chrono::steady_clock::now();
        BeginRequest(*session_, CMD_PING, 0);
        ASSERT_EQ(Transmit(*session_, kPingTimeoutMs, kPingTries), 1) << "ping " << i << ": " << session_->lastError;
        pingMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - pingStart).count());
    }
    auto elapsed = std::chrono::steady_clock::now() - start;
    long long tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    long long wireMs = StopAndReadLowerBound();

    ASSERT_GE(wireMs, kMinWireMs) << "the instrument did not count the pings' wire time";
    double ratio = static_cast<double>(tookMs) / static_cast<double>(wireMs);
    EXPECT_GE(ratio, kMinRatioToWire) << tookMs << " ms for " << wireMs << " ms of wire: not paced";
    // Blind sleeping slows every ping; a busy machine only some. The median
    // ping is judged, so that a few held-up pings do not fail the run.
    std::nth_element(pingMs.begin(), pingMs.begin() + kPings / 2, pingMs.end());
    double medianRatio = pingMs[kPings / 2] / (static_cast<double>(wireMs) / kPings);
    EXPECT_LT(medianRatio, kMaxRatioToWire) << "the median ping took " << pingMs[kPings / 2] << " ms for "
                                            << static_cast<double>(wireMs) / kPings << " ms of wire time";
}

}  // namespace
