// The planner's decision for each kind of row against what the instrument
// holds, and what it then sends and logs. The instrument is the far end of a
// pty; every row is followed by a plain row, so a run that stops at the row
// under test is told from one that goes on.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "link/packet.h"
#include "link/serial_link.h"
#include "link/session.h"
#include "package/manifest.h"
#include "package/planner.h"
#include "tests/ops/wire_fixture.h"

namespace {

using opswire::Bytes;
using opswire::WirePacket;

constexpr bool kBigEndian = true;
constexpr uint32_t kTestBaud = 115200;
constexpr uint32_t kModuleVersion = 0x0D0A1E01;  // 13.10.30.1
constexpr uint32_t kFirmwareVersion = 0x10020A02;  // 16.2.10.2
// A module file: its 4-byte version header, then its body.
const uint8_t kModuleBytes[] = {0x0D, 0x0A, 0x1E, 0x01, 'm', 'o', 'd', 'u', 'l', 'e', '!'};
const uint8_t kAfterBytes[] = {'a', 'f', 't', 'e', 'r'};
constexpr int kUnknownType = 7;

// What the instrument holds for the row under test.
enum class Holds {
    Absent,           // size 0
    NegativeSize,     // a size below 0: taken as absent
    Older,            // same size, header 13.10.30.0
    Equal,            // same size, header 13.10.30.1
    Newer,            // same size, header 13.200.1.1 (a byte of 0x80 or more)
    OtherSize,        // 5 bytes more, header 13.10.30.1
    QueryRefused,     // the size request is refused: the instrument's way of saying absent
    QueryFails,       // the size reply arrives damaged on every try: no answer at all
    QueryRefusedThenFails,  // refused on the first try, damaged on the others: still no answer
    SizeReplyShort,   // the size reply carries no size word
    HeaderRefused,    // the size is there, the header read is refused on every try
    HeaderFails,      // the size is there, the header reply arrives damaged on every try
};

struct PlannerCase {
    const char* name;
    int type;
    Holds holds;
    bool forced;
    int verdict;
    // Request commands for the row under test, in order: SIZE READ WRITE COMMIT.
    const char* requests;
    // A line the walk logs ("" for none: the walk must then print nothing of
    // its own besides the download lines).
    const char* logged;
    int result;
    uint32_t packageVersion = kModuleVersion;
    bool autoFormat = false;
};

void PrintTo(const PlannerCase& c, std::ostream* out) { *out << c.name; }

// The two-row plan: the row under test, then a plain row that shows whether
// the walk went on.
struct Plan {
    PackageEntry rows[3] = {};

    explicit Plan(const PlannerCase& c) {
        PackageEntry& row = rows[0];
        row.type = c.type;
        row.version = c.packageVersion;
        std::strcpy(row.name, c.type == ITEM_FIRMWARE ? "application.mot" : "a:source.sqsa");
        row.data = kModuleBytes;
        row.size = sizeof kModuleBytes;
        PackageEntry& after = rows[1];
        after.type = ITEM_ALWAYS;
        std::strcpy(after.name, "b:after.txt");
        after.data = kAfterBytes;
        after.size = sizeof kAfterBytes;
        rows[2].type = ITEM_END;
    }
};

Bytes Word(uint32_t value) {
    Bytes bytes(4);
    rawpeer::PutWord(bytes.data(), value, kBigEndian);
    return bytes;
}

// A reply whose last payload byte changed on the way: its checksum fails.
Bytes Damaged(Bytes reply) {
    reply.back() ^= 0x01;
    return reply;
}

// The instrument: answers size and header reads for a:source.sqsa as the case
// says, acknowledges writes, and answers anything about b:after.txt as absent.
rawpeer::PeerResponder::Handler Instrument(Holds holds) {
    auto lastName = std::make_shared<std::string>();
    auto sizeQueries = std::make_shared<int>(0);
    return [holds, lastName, sizeQueries](const WirePacket& r) {
        if (r.command() == CMD_FILE_SIZE) {
            *lastName = std::string(r.payload.begin(), r.payload.end());
            if (*lastName != "a:source.sqsa") return opswire::Reply(r, kBigEndian, 0, Word(0));
            const bool firstQuery = ++*sizeQueries == 1;
            switch (holds) {
            case Holds::Absent: return opswire::Reply(r, kBigEndian, 0, Word(0));
            case Holds::NegativeSize: return opswire::Reply(r, kBigEndian, 0, Word(0xFFFFFFFFu));
            case Holds::OtherSize: return opswire::Reply(r, kBigEndian, 0, Word(sizeof kModuleBytes + 5));
            case Holds::QueryRefused: return opswire::Reply(r, kBigEndian, opswire::kStatusCommandError);
            case Holds::QueryFails: return Damaged(opswire::Reply(r, kBigEndian, 0, Word(0)));
            case Holds::QueryRefusedThenFails:
                if (firstQuery) return opswire::Reply(r, kBigEndian, opswire::kStatusCommandError);
                return Damaged(opswire::Reply(r, kBigEndian, 0, Word(0)));
            case Holds::SizeReplyShort: return opswire::Reply(r, kBigEndian, 0, Bytes{0, 0});
            default: return opswire::Reply(r, kBigEndian, 0, Word(sizeof kModuleBytes));
            }
        }
        if (r.command() == CMD_FILE_READ) {
            switch (holds) {
            case Holds::Older: return opswire::Reply(r, kBigEndian, 0, Bytes{13, 10, 30, 0});
            case Holds::Newer: return opswire::Reply(r, kBigEndian, 0, Bytes{13, 200, 1, 1});
            case Holds::HeaderRefused: return opswire::Reply(r, kBigEndian, opswire::kStatusCommandError);
            case Holds::HeaderFails: return Damaged(opswire::Reply(r, kBigEndian, 0, Bytes{13, 10, 30, 1}));
            default: return opswire::Reply(r, kBigEndian, 0, Bytes{13, 10, 30, 1});
            }
        }
        return opswire::Reply(r, kBigEndian);
    };
}

std::string CommandName(uint32_t command) {
    switch (command) {
    case CMD_FILE_SIZE: return "SIZE";
    case CMD_FILE_READ: return "READ";
    case CMD_FILE_WRITE: return "WRITE";
    case CMD_FILE_COMMIT: return "COMMIT";
    default: return "OTHER";
    }
}

// Each line of lines (the last one may lack its line end) appears in text,
// in that order; status lines may come between them.
bool HasLinesInOrder(const std::string& text, const std::string& lines) {
    std::size_t at = 0;
    for (std::size_t begin = 0; begin < lines.size();) {
        std::size_t end = lines.find('\n', begin);
        end = end == std::string::npos ? lines.size() : end + 1;
        at = text.find(lines.substr(begin, end - begin), at);
        if (at == std::string::npos) return false;
        begin = end;
    }
    return true;
}

std::string Names(const std::vector<WirePacket>& requests) {
    std::string text;
    for (const WirePacket& r : requests) text += (text.empty() ? "" : " ") + CommandName(r.command());
    return text;
}

// The planner works on the one process-wide session, so the pty is opened
// there; the flags it reads are set per case and cleared afterwards.
class PlannerWalk : public opswire::WireTest, public ::testing::WithParamInterface<PlannerCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(peer.ok());
        ASSERT_EQ(OpenComPort(theSession.serialHandle, 1, kTestBaud), 1);
        theSession.swapBytes = 1;
        theSession.linkIsTcp = 0;
        theSession.appVersion = 0x10020A01;  // 16.2.10.1
        std::strcpy(theSession.appVersionText, "16.02.10.01");
        theSession.flashBlocks = 0;  // unknown flash: a due image fails at its erase, unsent
        theSession.inApplication = 1;
        theSession.formatNeededA = 1;
    }
    void TearDown() override {
        CloseLink(theSession);
        theSession.formatNeededA = 0;
    }
    void SetFirmwareHeld(Holds holds) {
        if (holds == Holds::Equal) theSession.appVersion = kFirmwareVersion;
        if (holds == Holds::Newer) theSession.appVersion = 0x10030000;
    }
};

TEST_P(PlannerWalk, DecidesReadOnlyThenWritesOnlyDueRows) {
    const PlannerCase& c = GetParam();
    Plan plan(c);
    UpdateChoices choices;
    choices.force = c.forced ? 1 : 0;
    choices.formatUnusable = c.autoFormat ? 1 : 0;
    if (c.type == ITEM_FIRMWARE) {
        plan.rows[0].version = kFirmwareVersion;
        SetFirmwareHeld(c.holds);
    }

    // The decision alone: read-only requests, nothing printed or logged.
    {
        opswire::CapturedOutput output;
        RowCheck check{};
        int verdict = -1;
        auto requests = Exchange(kBigEndian, Instrument(c.holds), [&] { verdict = CheckRow(plan.rows[0], choices, check); });
        EXPECT_EQ(verdict, c.verdict);
        EXPECT_EQ(check.verdict, c.verdict);
        for (const WirePacket& r : requests)
            EXPECT_TRUE(r.command() == CMD_FILE_SIZE || r.command() == CMD_FILE_READ) << CommandName(r.command());
        EXPECT_EQ(output.Take(), "");
        if (c.verdict == ROW_UNREADABLE) {
            EXPECT_EQ(std::string(c.logged).rfind("ERROR: a:source.sqsa: " + std::string(check.reason) + "\n", 0), 0u)
                << check.reason;
        }
    }

    // The walk: the same decision, then the write of a due row.
    opswire::CapturedOutput output;
    int result = 0;
    UpdateTally tally;
    tally.itemsWritten = -1;  // the walk starts its own count
    auto requests =
        Exchange(kBigEndian, Instrument(c.holds), [&] { result = UpdatePackageTable(plan.rows, choices, tally); });
    const std::string text = output.Take();
    EXPECT_EQ(result, c.result) << text;
    std::string expected = c.requests;
    // The walk goes on to the plain row only when the row under test was handled.
    if (c.result == 0) expected += std::string(expected.empty() ? "" : " ") + "WRITE COMMIT";
    EXPECT_EQ(Names(requests), expected) << text;
    if (*c.logged != '\0') {
        EXPECT_TRUE(HasLinesInOrder(text, c.logged)) << text;
    }
    if (c.verdict != ROW_DUE && c.type != kUnknownType && *c.logged == '\0') {
        const std::string ownLines = text.substr(0, text.find("b:after.txt"));
        EXPECT_EQ(ownLines, "") << "a row that is not written says nothing";
    }
    if (c.verdict == ROW_UNREADABLE && !c.forced) {
        EXPECT_EQ(text.find("Done"), std::string::npos) << text;
    }
    // Every file the instrument was told to store counts for the result,
    // also one written under /F after its query went unanswered.
    int commits = 0;
    for (const WirePacket& r : requests) commits += r.command() == CMD_FILE_COMMIT;
    EXPECT_EQ(tally.itemsWritten, commits) << text;
    EXPECT_EQ(tally.firmwareWritten, 0);
}

constexpr int V = ITEM_VERSIONED;
constexpr int A = ITEM_ALWAYS;
constexpr int I = ITEM_IF_ABSENT;
constexpr int S = ITEM_IF_SIZE_DIFFERS;
constexpr int F = ITEM_FIRMWARE;

const PlannerCase kCases[] = {
    // Module files: the copy's header against the package version.
    {"VersionedAbsent", V, Holds::Absent, false, ROW_DUE, "SIZE WRITE COMMIT",
     "a:source.sqsa    V00.00.00.00 to V13.10.30.01 Done", 0},
    {"VersionedOlder", V, Holds::Older, false, ROW_DUE, "SIZE READ WRITE COMMIT",
     "a:source.sqsa    V13.10.30.00 to V13.10.30.01 Done", 0},
    {"VersionedEqual", V, Holds::Equal, false, ROW_CURRENT, "SIZE READ", "Existing a:source.sqsa is V13.10.30.1\n", 0},
    {"VersionedNewerIsExisting", V, Holds::Newer, false, ROW_CURRENT, "SIZE READ",
     "Existing a:source.sqsa is V13.200.1.1\n", 0},
    {"VersionedOtherSizeSameVersion", V, Holds::OtherSize, false, ROW_CURRENT, "SIZE READ",
     "Existing a:source.sqsa is V13.10.30.1\n", 0},
    {"VersionedEqualForced", V, Holds::Equal, true, ROW_DUE, "SIZE READ WRITE COMMIT",
     "a:source.sqsa    V13.10.30.01 to V13.10.30.01 Done", 0},
    {"VersionedNewerForced", V, Holds::Newer, true, ROW_DUE, "SIZE READ WRITE COMMIT",
     "a:source.sqsa    V13.200.01.01 to V13.10.30.01 Done", 0},
    // A refusal is the instrument's answer: no file, or no header to read.
    {"VersionedQueryRefused", V, Holds::QueryRefused, false, ROW_DUE, "SIZE SIZE SIZE WRITE COMMIT",
     "a:source.sqsa    V00.00.00.00 to V13.10.30.01 Done", 0},
    {"VersionedHeaderRefused", V, Holds::HeaderRefused, false, ROW_DUE, "SIZE READ READ READ WRITE COMMIT",
     "a:source.sqsa    V00.00.00.00 to V13.10.30.01 Done", 0},
    // A size below 0 is absent, whatever its header would read.
    {"VersionedNegativeSize", V, Holds::NegativeSize, false, ROW_DUE, "SIZE WRITE COMMIT",
     "a:source.sqsa    V00.00.00.00 to V13.10.30.01 Done", 0},
    // No valid reply: the row is left alone, unless /F writes it anyway.
    {"VersionedQueryFails", V, Holds::QueryFails, false, ROW_UNREADABLE, "SIZE SIZE SIZE",
     "ERROR: a:source.sqsa: QueryFileSize: GetPacket: Payload CS Error\n", -1},
    {"VersionedQueryFailsForced", V, Holds::QueryFails, true, ROW_UNREADABLE, "SIZE SIZE SIZE WRITE COMMIT",
     "ERROR: a:source.sqsa: QueryFileSize: GetPacket: Payload CS Error\n"
     "a:source.sqsa    V00.00.00.00 to V13.10.30.01 Done", 0},
    // Judged on the last try: an early refusal does not make a lost query "absent".
    {"VersionedQueryRefusedThenFails", V, Holds::QueryRefusedThenFails, false, ROW_UNREADABLE, "SIZE SIZE SIZE",
     "ERROR: a:source.sqsa: QueryFileSize: GetPacket: Payload CS Error\n", -1},
    {"VersionedHeaderFails", V, Holds::HeaderFails, false, ROW_UNREADABLE, "SIZE READ READ READ",
     "ERROR: a:source.sqsa: ReadFileHeader: GetPacket: Payload CS Error\n", -1},
    {"VersionedHeaderFailsForced", V, Holds::HeaderFails, true, ROW_UNREADABLE, "SIZE READ READ READ WRITE COMMIT",
     "ERROR: a:source.sqsa: ReadFileHeader: GetPacket: Payload CS Error\n"
     "a:source.sqsa    V00.00.00.00 to V13.10.30.01 Done", 0},
    {"VersionZeroSkippedEvenForced", V, Holds::Older, true, ROW_SKIPPED, "", "", 0, 0},

    // Written on every run, without a look at the instrument.
    {"AlwaysEqual", A, Holds::Equal, false, ROW_DUE, "WRITE COMMIT", "a:source.sqsa    Done", 0},
    {"AlwaysWhateverTheQuery", A, Holds::QueryFails, false, ROW_DUE, "WRITE COMMIT", "a:source.sqsa    Done", 0},

    // The instrument's own data: written only where there is none.
    {"IfAbsentAbsent", I, Holds::Absent, false, ROW_DUE, "SIZE WRITE COMMIT", "a:source.sqsa    Done", 0},
    {"IfAbsentNegativeSize", I, Holds::NegativeSize, false, ROW_DUE, "SIZE WRITE COMMIT", "a:source.sqsa    Done", 0},
    {"IfAbsentPresent", I, Holds::Equal, false, ROW_CURRENT, "SIZE", "", 0},
    {"IfAbsentOtherSize", I, Holds::OtherSize, false, ROW_CURRENT, "SIZE", "", 0},
    {"IfAbsentPresentForced", I, Holds::Equal, true, ROW_DUE, "SIZE WRITE COMMIT", "a:source.sqsa    Done", 0},
    {"IfAbsentQueryRefused", I, Holds::QueryRefused, false, ROW_DUE, "SIZE SIZE SIZE WRITE COMMIT",
     "a:source.sqsa    Done", 0},
    {"IfAbsentQueryFails", I, Holds::QueryFails, false, ROW_UNREADABLE, "SIZE SIZE SIZE",
     "ERROR: a:source.sqsa: QueryFileSize: GetPacket: Payload CS Error\n", -1},
    {"IfAbsentQueryFailsForced", I, Holds::QueryFails, true, ROW_UNREADABLE, "SIZE SIZE SIZE WRITE COMMIT",
     "ERROR: a:source.sqsa: QueryFileSize: GetPacket: Payload CS Error\na:source.sqsa    Done", 0},
    {"IfAbsentSizeReplyShort", I, Holds::SizeReplyShort, false, ROW_UNREADABLE, "SIZE",
     "ERROR: a:source.sqsa: QueryFileSize: Reply Too Short\n", -1},

    // Written when the size differs from the package's.
    {"IfSizeDiffersAbsent", S, Holds::Absent, false, ROW_DUE, "SIZE WRITE COMMIT", "a:source.sqsa    Done", 0},
    {"IfSizeDiffersEqual", S, Holds::Equal, false, ROW_CURRENT, "SIZE", "", 0},
    {"IfSizeDiffersOtherSize", S, Holds::OtherSize, false, ROW_DUE, "SIZE WRITE COMMIT", "a:source.sqsa    Done", 0},
    {"IfSizeDiffersEqualForced", S, Holds::Equal, true, ROW_DUE, "SIZE WRITE COMMIT", "a:source.sqsa    Done", 0},
    {"IfSizeDiffersQueryRefused", S, Holds::QueryRefused, false, ROW_DUE, "SIZE SIZE SIZE WRITE COMMIT",
     "a:source.sqsa    Done", 0},
    {"IfSizeDiffersQueryFails", S, Holds::QueryFails, false, ROW_UNREADABLE, "SIZE SIZE SIZE",
     "ERROR: a:source.sqsa: QueryFileSize: GetPacket: Payload CS Error\n", -1},

    // The image against the running application's version. A due image meets
    // an unknown flash here, so its erase fails before anything is sent.
    {"FirmwareOlder", F, Holds::Older, false, ROW_DUE, "", "", -1},
    {"FirmwareEqual", F, Holds::Equal, false, ROW_CURRENT, "", "", 0},
    {"FirmwareNewer", F, Holds::Newer, false, ROW_CURRENT, "", "", 0},
    {"FirmwareEqualForced", F, Holds::Equal, true, ROW_DUE, "", "", -1},
    // /A formats drives only after the image was written.
    {"FirmwareNotDueWithAutoFormat", F, Holds::Equal, false, ROW_CURRENT, "", "", 0, kModuleVersion, true},

    {"UnknownType", kUnknownType, Holds::Equal, true, ROW_SKIPPED, "", "Unknown Type a:source.sqsa\n", 0},
};

INSTANTIATE_TEST_SUITE_P(Rows, PlannerWalk, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PlannerCase>& info) { return info.param.name; });

}  // namespace
