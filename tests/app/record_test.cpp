// The row of uprecord.csv: what a spreadsheet must read back as the same
// fields, whatever an instrument put into its identification texts.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "report/record.h"
#include "tests/support/scratch_folder.h"

namespace {

struct QuoteCase {
    const char* model;
    const char* stored;  // the model's field as it must appear in the row
};

const QuoteCase kQuoteCases[] = {
    {"K70QSA", "K70QSA"},
    {"", ""},
    {"K70, QSA", "\"K70, QSA\""},
    {"K70 \"QSA\"", "\"K70 \"\"QSA\"\"\""},
    {"K70\nQSA", "\"K70\nQSA\""},
    {"\"", "\"\"\"\""},
    // Texts a spreadsheet would run as formulas keep a leading apostrophe,
    // inside the quotes when the field needs them.
    {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
    {"+1", "'+1"},
    {"-2+3", "'-2+3"},
    {"@SUM(A1)", "'@SUM(A1)"},
    {"\tK70", "'\tK70"},
    {"\rK70", "\"'\rK70\""},
    {"=1,2", "\"'=1,2\""},
    {"K70=1", "K70=1"},
    {" =1", " =1"},
    {"'=1", "'=1"},
};

RunRecord SampleRecord() {
    RunRecord record;
    std::snprintf(record.link, sizeof record.link, "10.0.0.7:24007");
    record.deviceCode = 0xD0000;
    std::snprintf(record.macAddress, sizeof record.macAddress, "00:50:C2:12:34:56");
    std::snprintf(record.hardware, sizeof record.hardware, "C");
    std::snprintf(record.bootLoader, sizeof record.bootLoader, "2.01");
    std::snprintf(record.applicationBefore, sizeof record.applicationBefore, "11.04.01.02");
    std::snprintf(record.applicationAfter, sizeof record.applicationAfter, "16.02.10.02");
    std::snprintf(record.packageVersion, sizeof record.packageVersion, "16.2.10.2");
    record.itemsWritten = 39;
    record.result = "FAILED";
    std::snprintf(record.reason, sizeof record.reason, "b:mer_ber.txt: DownloadFile: Transmit:Command Error");
    record.seconds = 291;
    return record;
}

std::string Row(const RunRecord& record) {
    char text[2048];
    const int length = FormatRecordRow(record, text, sizeof text);
    return std::string(text, static_cast<size_t>(length));
}

TEST(RecordRow, FieldsInOrderAfterTheStartEndedByCrLf) {
    RunRecord record = SampleRecord();
    std::snprintf(record.model, sizeof record.model, "K70DORO");
    const std::string row = Row(record);
    const size_t firstComma = row.find(',');
    ASSERT_NE(firstComma, std::string::npos);
    EXPECT_EQ(row.substr(firstComma),
              ",10.0.0.7:24007,0x000D0000,K70DORO,00:50:C2:12:34:56,C,2.01,11.04.01.02,16.02.10.02,16.2.10.2,39,"
              "FAILED,b:mer_ber.txt: DownloadFile: Transmit:Command Error,291\r\n");
    // The header names as many fields as the row holds.
    const std::string header = RecordHeader();
    EXPECT_EQ(std::count(header.begin(), header.end(), ','), std::count(row.begin(), row.end(), ','));
    EXPECT_EQ(header.substr(header.size() - 2), "\r\n");
}

TEST(RecordRow, QuotesAFieldHoldingACommaQuoteOrLineBreak) {
    for (const QuoteCase& c : kQuoteCases) {
        RunRecord record = SampleRecord();
        std::snprintf(record.model, sizeof record.model, "%s", c.model);
        EXPECT_NE(Row(record).find(std::string(",0x000D0000,") + c.stored + ",00:50:C2"), std::string::npos)
            << "model " << c.model << ": " << Row(record);
    }
}

// Every text field, whichever the instrument (or the typed address, or a
// failure's wording) filled, is guarded; the numbers the row computes are
// not, so they stay numbers.
TEST(RecordRow, EveryTextFieldIsGuardedAgainstFormulas) {
    using Text = char (RunRecord::*)[kRecordTextSize];
    const Text texts[] = {&RunRecord::link,       &RunRecord::model,
                          &RunRecord::macAddress, &RunRecord::hardware,
                          &RunRecord::bootLoader, &RunRecord::applicationBefore,
                          &RunRecord::applicationAfter};
    for (const Text text : texts) {
        RunRecord record = SampleRecord();
        std::snprintf(record.*text, kRecordTextSize, "=1+1");
        EXPECT_NE(Row(record).find(",'=1+1,"), std::string::npos) << Row(record);
    }
    RunRecord record = SampleRecord();
    std::snprintf(record.reason, sizeof record.reason, "-cmd|' /C calc'!A0");
    record.seconds = 0;
    EXPECT_NE(Row(record).find(",FAILED,'-cmd|' /C calc'!A0,0\r\n"), std::string::npos) << Row(record);
}

// A reason full of quotes doubles in length when stored: the row is cut,
// never overrun, and still ends as a string.
TEST(RecordRow, AnOverlongRowIsCutWithinItsBuffer) {
    RunRecord record = SampleRecord();
    std::memset(record.reason, '"', sizeof record.reason - 1);
    record.reason[sizeof record.reason - 1] = '\0';
    char text[300];
    std::memset(text, 'x', sizeof text);
    const int length = FormatRecordRow(record, text, 200);
    EXPECT_EQ(length, 199);
    EXPECT_EQ(text[199], '\0');
    EXPECT_EQ(text[200], 'x');
}

// uprecord.csv in a scratch working folder, written as updaters write it.
class RecordFile : public ::testing::Test {
protected:
    static std::string Text() {
        std::ifstream in(kRecordFileName, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static RunRecord RecordFor(int run) {
        RunRecord record = SampleRecord();
        std::snprintf(record.link, sizeof record.link, "Com%d", run);
        return record;
    }
    static std::string RowOf(int run) { return Row(RecordFor(run)); }

    testsupport::ScratchFolder folder_{"qsa_record", true};
};

// The file as each updater can find it: missing, or made by another
// updater that has not written its header yet (empty), or holding rows.
// The header comes first exactly once, in the same append as the first row.
TEST_F(RecordFile, TheHeaderGoesWithTheFirstRowWhoeverMadeTheFile) {
    struct Case {
        const char* name;
        const char* before;  // nullptr: no file
        bool headed;
    };
    const Case cases[] = {
        {"missing", nullptr, true},
        {"empty", "", true},
        {"holding a row", "earlier\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(kRecordFileName);
        if (c.before != nullptr) std::ofstream(kRecordFileName, std::ios::binary) << c.before;
        AppendRunRecord(RecordFor(1));
        const std::string before = c.before != nullptr ? c.before : "";
        EXPECT_EQ(Text(), before + (c.headed ? RecordHeader() : "") + RowOf(1));
    }
}

// Updaters on a bench ending at the same moment, each its own process,
// racing to make a missing file: one header, first, and every row whole.
TEST_F(RecordFile, ProcessesRacingOnANewFileLeaveOneHeaderFirst) {
    constexpr int kRounds = 20;
    constexpr int kProcesses = 6;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::remove(kRecordFileName);
        int gate[2];
        ASSERT_EQ(pipe(gate), 0);
        std::vector<pid_t> children;
        for (int run = 1; run <= kProcesses; ++run) {
            const pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                close(gate[1]);
                char go = 0;
                // All start when the gate closes (read returns 0).
                while (read(gate[0], &go, 1) > 0) {
                }
                AppendRunRecord(RecordFor(run));
                _exit(0);
            }
            children.push_back(pid);
        }
        close(gate[0]);
        close(gate[1]);
        for (const pid_t pid : children) {
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        const std::string text = Text();
        const std::string header = RecordHeader();
        ASSERT_EQ(text.rfind(header, 0), 0u) << text;
        EXPECT_EQ(text.find(header, 1), std::string::npos) << text;
        EXPECT_EQ(text.size(), header.size() + kProcesses * RowOf(1).size()) << text;
        for (int run = 1; run <= kProcesses; ++run) EXPECT_NE(text.find(RowOf(run)), std::string::npos) << run;
    }
}

}  // namespace
