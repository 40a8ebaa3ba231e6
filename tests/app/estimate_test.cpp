// The /L estimate when a serial adapter holds replies back: every exchange
// the update would make costs the hold on top, and the listing measures the
// hold on exchanges whose line load it must know to the byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "app/estimate.h"
#include "package/manifest.h"
#include "tests/ops/srec_lines.h"

namespace {

PackageEntry Row(int type, const char* name, uint32_t version, const std::string& data) {
    PackageEntry row = {};
    row.type = type;
    row.version = version;
    std::snprintf(row.name, sizeof row.name, "%s", name);
    row.data = reinterpret_cast<const uint8_t*>(data.data());
    row.size = static_cast<uint32_t>(data.size());
    return row;
}

// Three records and the lines around them that carry no data.
const std::string kImage = "S0030000FC\r\n" + S3Line(0x01004000u, {1, 2, 3, 4}) + "\r\n" +
                           S3Line(0x01004004u, {5, 6, 7, 8}) + "\r\n" + S3Line(0x01004008u, {9}) +
                           "\r\nS70500000000FA\r\n";
// Three 256-byte chunks, the last one short.
const std::string kFile(600, 'x');

struct HeldCase {
    const char* what;
    PackageEntry row;
    uint64_t holdUs;
    uint64_t extraMs;  // the hold times the exchanges
};

// Holds that are whole milliseconds per exchange times the count, so the
// difference is exact whatever the wire time rounds to.
TEST(UpdateEstimate, AddsTheHoldToEveryExchangeTheRowTakes) {
    const HeldCase cases[] = {
        {"image: one exchange per S3 record", Row(ITEM_FIRMWARE, "application.mot", 0x10020A02u, kImage), 16000, 48},
        {"file: size query, three chunks, commit", Row(ITEM_ALWAYS, "a:f.bin", 0, kFile), 16000, 80},
        {"module: written as a file", Row(ITEM_VERSIONED, "b:m.dat", 0x0D0A1E01u, kFile), 2000, 10},
        {"no hold", Row(ITEM_IF_ABSENT, "a:f.bin", 0, kFile), 0, 0},
    };
    for (const HeldCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RowUpdateMs(c.row, c.holdUs) - RowUpdateMs(c.row, 0), c.extraMs);
    }
}

struct CheckCase {
    const char* what;
    PackageEntry row;
    bool present;
    uint64_t bytes;  // both ways, headers of 32 bytes included
    uint64_t exchanges;
};

// The listing divides each row check's round trip by these: an exchange
// miscounted would halve or double the hold it sees.
TEST(UpdateEstimate, KnowsWhatEachRowCheckPutsOnTheLine) {
    const CheckCase cases[] = {
        // "b:m.dat" out with the size word back; then offset and length out
        // with the 4-byte header back.
        {"module present", Row(ITEM_VERSIONED, "b:m.dat", 0x0D0A1E01u, kFile), true, 75 + 76, 2},
        {"module absent", Row(ITEM_VERSIONED, "b:m.dat", 0x0D0A1E01u, kFile), false, 75, 1},
        {"module without a version: skipped", Row(ITEM_VERSIONED, "b:m.dat", 0, kFile), true, 0, 0},
        {"file kept when present", Row(ITEM_IF_ABSENT, "a:f.bin", 0, kFile), true, 75, 1},
        {"file kept at its size", Row(ITEM_IF_SIZE_DIFFERS, "a:f.bin", 0, kFile), false, 75, 1},
        {"file always written", Row(ITEM_ALWAYS, "a:f.bin", 0, kFile), false, 0, 0},
        {"image: decided on the identification", Row(ITEM_FIRMWARE, "application.mot", 1, kImage), false, 0, 0},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.what);
        const LineLoad load = RowCheckLoad(c.row, c.present);
        EXPECT_EQ(load.bytes, c.bytes);
        EXPECT_EQ(load.exchanges, c.exchanges);
    }
}

}  // namespace
