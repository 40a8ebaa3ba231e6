// The lines a technician reads: the clock the instrument was given, and the
// progress of a long transfer with the errors it has met so far.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>

#include "link/packet.h"
#include "ops/control.h"
#include "ops/files.h"
#include "ops/flash.h"
#include "platform/memory/memory_platform.h"
#include "tests/memory/memory_link.h"

namespace memtest {
namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The clock of the tests: standard time all year, so the expected values
// hold on any machine.
class FixedZone {
public:
    FixedZone() {
        const char* zone = std::getenv("TZ");
        had_ = zone != nullptr;
        if (had_) previous_ = zone;
        setenv("TZ", "UTC0", 1);
        tzset();
    }
    ~FixedZone() {
        if (had_) {
            setenv("TZ", previous_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    bool had_ = false;
    std::string previous_;
};

struct ClockCase {
    platform::LocalDateTime now;
    const char* line;  // as logged
    uint32_t sent;     // seconds since 1998-01-01 00:00:00
};

void PrintTo(const ClockCase& c, std::ostream* os) { *os << c.line; }

class TimeSetLine : public MemoryLink, public ::testing::WithParamInterface<ClockCase> {
protected:
    void SetUp() override { OpenCom1(); }
    FixedZone zone_;
};

TEST_P(TimeSetLine, ShowsTheClockSentMonthFirstWithBareMilliseconds) {
    const ClockCase& c = GetParam();
    platform::memory::SetLocalNow(c.now);
    ASSERT_EQ(SetDateTime(session), 1) << session.lastError;
    ASSERT_EQ(SeenOf(CMD_SET_DATE_TIME).size(), 1u);
    EXPECT_TRUE(instrument.clockSet);
    EXPECT_EQ(instrument.clockSeconds, c.sent);
    EXPECT_EQ(TakeConsole(), c.line);
}

INSTANTIATE_TEST_SUITE_P(
    Clocks, TimeSetLine,
    ::testing::Values(ClockCase{{2010, 7, 1, 12, 0, 0, 5}, "Time Set to 07/01/2010 12:00:00.5\n", 394372800},
                      ClockCase{{1998, 1, 2, 0, 0, 30, 999}, "Time Set to 01/02/1998 00:00:30.999\n", 86430},
                      ClockCase{{2026, 12, 6, 1, 8, 30, 50}, "Time Set to 12/06/2026 01:08:30.50\n", 912906510}));

// A transfer whose requests are refused now and then, each refusal
// answered by a retry that succeeds: the status lines show the running sum
// of the five counters, which start from zero for each transfer.
class ProgressLines : public MemoryLink {
protected:
    void SetUp() override {
        OpenCom1();
        // Counters left over from an earlier operation must not show.
        session.Ec = session.Ei = session.Es = session.Ee = session.Eu = 7;
    }
    // Refuses the given occurrences of a command with the given statuses.
    void Refuse(uint32_t code, std::map<int, int> statusByOccurrence) {
        policy = [code, statusByOccurrence](const Seen& s) {
            Answer a;
            auto it = statusByOccurrence.find(s.occurrence);
            if (s.code == code && it != statusByOccurrence.end()) a.status = it->second;
            return a;
        };
    }
};

TEST_F(ProgressLines, DownloadShowsTheErrorsSoFar) {
    // Chunk 1: a checksum error, then done. Chunk 2: a command error and an
    // unsupported error, then done. Chunk 3 at the first try.
    Refuse(CMD_FILE_WRITE, {{1, 1}, {3, 5}, {4, 3}});
    Bytes data(600, 0x5A);
    ASSERT_EQ(DownloadFile(session, "a:f.bin", data.data(), static_cast<uint32_t>(data.size()), "Web Page"), 1)
        << session.lastError;
    const std::string text = TakeConsole();
    EXPECT_TRUE(Has(text, "Web Page 00344 Errors:1\r")) << text;
    EXPECT_TRUE(Has(text, "Web Page 00088 Errors:3\r")) << text;
    EXPECT_TRUE(Has(text, "Web Page 00000 Errors:3\r")) << text;
    EXPECT_TRUE(Has(text, "Web Page Done Ec:1 Ee:1 Ei:0 Es:1 Eu:0\n")) << text;
}

TEST_F(ProgressLines, FlashProgrammingShowsTheErrorsSoFar) {
    // Record 10: an invalid error; record 70: an unknown status (4), then a
    // second refusal of the same record: each counts.
    Refuse(CMD_FLASH_RECORD, {{10, 2}, {71, 4}, {72, 4}});
    const std::string image = RecordImage(120);
    const auto* bytes = reinterpret_cast<const uint8_t*>(image.data());
    ASSERT_EQ(ProgramFlash(session, bytes, static_cast<uint32_t>(image.size()), "Img"), 1) << session.lastError;
    const size_t lineLength = image.size() / 120;
    char after50[32];
    char after100[32];
    std::snprintf(after50, sizeof after50, "Img %07zu Errors:1\r", image.size() - 50 * lineLength);
    std::snprintf(after100, sizeof after100, "Img %07zu Errors:3\r", image.size() - 100 * lineLength);
    const std::string text = TakeConsole();
    EXPECT_TRUE(Has(text, after50)) << text;
    EXPECT_TRUE(Has(text, after100)) << text;
    EXPECT_TRUE(Has(text, "Img Done Ec:0 Ee:0 Ei:1 Es:0 Eu:2")) << text;
}

}  // namespace
}  // namespace memtest
