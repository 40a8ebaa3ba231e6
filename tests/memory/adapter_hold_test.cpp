// The serial adapter's hold, judged on the exact clock of the in-memory
// layer: each record's reply lands a set time after its request, so the
// excess over the wire time is known to the millisecond.
#include <gtest/gtest.h>

#include <string>

#include "report/result.h"
#include "ops/flash.h"
#include "tests/memory/memory_link.h"

namespace memtest {
namespace {

// A 4-byte record and its bare reply: 72 bytes, 6.25 ms at 115200 baud.
constexpr uint32_t kRecordWireMs = 6;
constexpr char kNamed[] = "the serial adapter holds each reply";

struct HoldCase {
    uint32_t addedMs;  // beyond the wire time
    int records;
    const char* said;  // the line, or nullptr for none
};

class AdapterHold : public MemoryLink {
protected:
    void SetUp() override {
        OpenCom1();
        NoteRunStart(0);
        NoteSerialLink(3);
    }

    // Programs an image of this many records, every reply landing
    // kRecordWireMs + addedMs after its request; the console meanwhile.
    std::string Program(uint32_t addedMs, int records) {
        policy = [addedMs](const Seen&) {
            Answer a;
            a.lastByteAfterMs = kRecordWireMs + addedMs;
            return a;
        };
        const std::string image = RecordImage(records);
        const auto* bytes = reinterpret_cast<const uint8_t*>(image.data());
        TakeConsole();
        EXPECT_EQ(ProgramFlash(session, bytes, static_cast<uint32_t>(image.size()), "Img"), 1) << session.lastError;
        return TakeConsole();
    }
};

TEST_F(AdapterHold, IsSaidOnceWhenWellAboveTheLinesOwnJitter) {
    const HoldCase cases[] = {
        {0, 1000, nullptr},
        {4, 1000, nullptr},
        // Judged after 220 records: 780 left. The clock's readings around
        // each exchange add a little more than a healthy line's turn
        // around: 17 ms are said.
        {16, 1000,
         "Com3: the serial adapter holds each reply about 17 ms back; this update takes about 15 s longer. On "
         "Windows set the port's Latency Timer to 1 ms (Device Manager, the port's Properties, Port Settings, "
         "Advanced).\n"},
        // Too few records to judge: a short image costs little anyway.
        {16, 210, nullptr},
    };
    for (const HoldCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.addedMs) + " ms added, " + std::to_string(c.records) + " records");
        const std::string console = Program(c.addedMs, c.records);
        const size_t at = console.find(kNamed);
        if (c.said == nullptr) {
            EXPECT_EQ(at, std::string::npos) << console;
            continue;
        }
        EXPECT_NE(console.find(c.said), std::string::npos) << console;
        EXPECT_EQ(console.find(kNamed, at + 1), std::string::npos) << "said twice:\n" << console;
    }
}

}  // namespace
}  // namespace memtest
