// The whole program on the in-memory layer, answered by the simulator's
// instrument: the PC is held awake exactly while the instrument is being
// changed, and a console window closed in the middle of an update lets the
// process go only once the run's end is on record.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "report/console.h"
#include "app/entry.h"
#include "app/run_flags.h"
#include "link/packet.h"
#include "link/serial_link.h"
#include "link/session.h"
#include "package/manifest.h"
#include "platform/memory/memory_platform.h"
#include "platform/stop.h"
#include "tests/memory/memory_link.h"

namespace memtest {
namespace {

// Real time the closing window gives the run here: far more than an
// in-memory run needs on a loaded machine, so only a run that never notes
// its end runs it out.
constexpr uint32_t kCloseGraceMs = 30000;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string LastLine(const std::string& text) {
    std::string body = text;
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.pop_back();
    const std::size_t start = body.rfind('\n');
    return start == std::string::npos ? body : body.substr(start + 1);
}

// The package of the build, put into the in-memory store under its
// resource ids, as the program image holds it.
void StorePackage() {
    for (const PackageEntry* row = PackageManifest; row->type >= 0; ++row) {
        std::string name = row->name;
        if (name.size() > 2 && name[1] == ':') name = name.substr(2);
        const std::string bytes = ReadFile(std::string(QSA_PACKAGE_DIR) + "/" + name);
        ASSERT_FALSE(bytes.empty()) << name;
        platform::memory::AddBinFile(row->resourceId, reinterpret_cast<const uint8_t*>(bytes.data()),
                                     static_cast<uint32_t>(bytes.size()));
    }
}

class WholeRun : public MemoryLink {
protected:
    void SetUp() override {
        CloseLink(theSession);  // what an earlier run left open
        forceUpdate = autoFormat = ignorePower = comPortFound = forcedPort = 0;
        formatDriveA = formatDriveB = listOnly = verifyAfter = 0;
        // The firmware is current: the update writes the files only.
        sim::SimConfig config;
        config.ident[sim::IDENT_APP].value = "16.2.10.2";
        std::string error;
        ASSERT_TRUE(sim::InitInstrument(config, instrument, &error)) << error;
        StorePackage();
        logBefore_ = ReadFile(kLogFileName).size();
        policy = [this](const Seen& s) {
            heldAwake.push_back(platform::memory::SystemHeldAwake());
            return answer(s);
        };
    }
    void TearDown() override { CloseLog(); }

    int Run(std::vector<const char*> args) {
        args.insert(args.begin(), "qsaupdate");
        return QsaUpdateMain(static_cast<int>(args.size()), args.data());
    }
    // What this test's run logged.
    std::string Log() const { return ReadFile(kLogFileName).substr(logBefore_); }
    static std::string LastRecordRow() { return LastLine(ReadFile("uprecord.csv")); }

    // The index of the first request of that command, or seen.size().
    std::size_t FirstOf(uint32_t code) const {
        for (std::size_t i = 0; i < seen.size(); ++i)
            if (seen[i].code == code) return i;
        return seen.size();
    }
    // Every request before `from` went out with the PC free to sleep, every
    // one from it on with the PC held awake.
    void ExpectHeldFrom(std::size_t from) const {
        ASSERT_EQ(heldAwake.size(), seen.size());
        for (std::size_t i = 0; i < seen.size(); ++i)
            EXPECT_EQ(heldAwake[i], i >= from) << "request " << i << " (command 0x" << std::hex << seen[i].code << ")";
    }

    std::function<Answer(const Seen&)> answer = [](const Seen&) { return Answer{}; };
    std::vector<bool> heldAwake;  // at each request, in order

private:
    std::size_t logBefore_ = 0;
};

struct HoldCase {
    const char* name;
    bool writesFail;
    int exitCode;
    const char* result;
};
void PrintTo(const HoldCase& c, std::ostream* out) { *out << c.name; }

class HeldAwake : public WholeRun, public ::testing::WithParamInterface<HoldCase> {};

// Held from the update state 0, the first request that changes the
// instrument, through the closing update state and the reset, to the end,
// whether the update succeeds or fails; then released, once.
TEST_P(HeldAwake, FromTheFirstChangeToTheEnd) {
    const HoldCase& c = GetParam();
    answer = [&c](const Seen& s) {
        Answer a;
        a.silent = c.writesFail && s.code == CMD_FILE_WRITE;
        return a;
    };
    EXPECT_EQ(Run({}), c.exitCode);
    const std::size_t firstChange = FirstOf(CMD_UPDATE_STATE);
    ASSERT_LT(firstChange, seen.size());
    EXPECT_GT(firstChange, FirstOf(CMD_WHO_ARE_YOU));
    ExpectHeldFrom(firstChange);
    EXPECT_FALSE(platform::memory::SystemHeldAwake());
    EXPECT_EQ(platform::memory::TakeAwakeChanges(), (std::vector<bool>{true, false}));
    EXPECT_NE(Log().find(c.result), std::string::npos) << Log();
}

INSTANTIATE_TEST_SUITE_P(RunEnds, HeldAwake,
                         ::testing::Values(HoldCase{"Complete", false, 0, "RESULT: OK Com1 "},
                                           HoldCase{"Failed", true, 1, "RESULT: FAILED Com1: "}),
                         [](const ::testing::TestParamInfo<HoldCase>& info) { return info.param.name; });

// /L only reads: the PC may sleep throughout.
TEST_F(WholeRun, AListingNeverHoldsThePcAwake) {
    Run({"/L"});
    ASSERT_FALSE(seen.empty());
    EXPECT_NE(Log().find("RESULT: LISTED Com1: "), std::string::npos) << Log();
    ExpectHeldFrom(seen.size());
    EXPECT_TRUE(platform::memory::TakeAwakeChanges().empty());
}

// The window is closed while the first file is being written. The system
// gives the process a few seconds and ends it when the handler returns: the
// handler must hold it until the result is logged and the record row
// written, and the run must send nothing more, not even the closing update
// state.
TEST_F(WholeRun, ClosingTheWindowMidUpdateLeavesTheRunOnRecord) {
    std::thread window;
    std::atomic<bool> endedInTime{false};
    std::string rowWhenReleased;
    answer = [&](const Seen& s) {
        if (s.code == CMD_FILE_WRITE && !window.joinable()) {
            window = std::thread([&] {
                endedInTime = platform::memory::CloseConsoleWindow(kCloseGraceMs);
                rowWhenReleased = LastRecordRow();
            });
            // The handler has asked for the stop before the reply goes back.
            while (!platform::StopRequested()) std::this_thread::yield();
        }
        return Answer{};
    };
    const int exitCode = Run({});
    ASSERT_TRUE(window.joinable());
    window.join();

    EXPECT_EQ(exitCode, 1);
    EXPECT_TRUE(endedInTime) << "the handler ran out its time: the run never noted its end";
    const std::string state = "files being written: 0 of 38 done";
    EXPECT_NE(rowWhenReleased.find(",INTERRUPTED," + state + ","), std::string::npos) << rowWhenReleased;
    const std::string log = Log();
    EXPECT_NE(log.find("ERROR: a:source.sqsa: DownloadFile: Stopped by the User"), std::string::npos) << log;
    EXPECT_NE(log.find("Run Stopped by the User: " + state + "\r\n"), std::string::npos) << log;
    EXPECT_EQ(LastLine(log), "RESULT: INTERRUPTED Com1: " + state);
    EXPECT_EQ(TakeConsole().find("Press"), std::string::npos) << "a stopped run waits for no key";
    // The file write that was answered is the last request of the run.
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().code, CMD_FILE_WRITE);
    EXPECT_EQ(SeenOf(CMD_FILE_WRITE).size(), 1u);
    EXPECT_EQ(SeenOf(CMD_UPDATE_STATE).size(), 1u);
    EXPECT_FALSE(platform::memory::SystemHeldAwake());
}

}  // namespace
}  // namespace memtest
