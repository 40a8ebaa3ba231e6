#pragma once
// uprecord.csv: one row per run that reached an instrument, in the working
// folder, for a depot to open in a spreadsheet as its register.
#include <cstdint>

inline constexpr const char* kRecordFileName = "uprecord.csv";
inline constexpr int kRecordTextSize = 40;
inline constexpr int kRecordReasonSize = 256;

struct RunRecord {
    int64_t startTime = 0;  // calendar seconds
    char link[kRecordTextSize] = {};
    uint32_t deviceCode = 0;
    char model[kRecordTextSize] = {};
    char macAddress[kRecordTextSize] = {};
    char hardware[kRecordTextSize] = {};
    char bootLoader[kRecordTextSize] = {};
    char applicationBefore[kRecordTextSize] = {};
    char applicationAfter[kRecordTextSize] = {};
    char packageVersion[kRecordTextSize] = {};  // the package the updater carries
    int itemsWritten = 0;
    const char* result = "";  // OK, FAILED, LISTED, FORMATTED, INTERRUPTED
    char reason[kRecordReasonSize] = {};
    int64_t seconds = 0;
};

// Appends the row, after the header line in the same append when the file
// is new or still empty. A folder that cannot be written gets no record;
// the run goes on.
void AppendRunRecord(const RunRecord& record);

// The row as stored: comma-separated, a field quoted (its quotes doubled)
// when it holds a comma, a quote or a line break, a text field that begins
// with =, +, -, @, a tab or a carriage return led by an apostrophe, ended
// by CR LF. Returns the length written into text (at most size - 1).
int FormatRecordRow(const RunRecord& record, char* text, int size);
// The header line, CR LF included.
const char* RecordHeader();
