#include "report/record.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/append_file.h"

namespace {

constexpr int kRowSize = 2048;
constexpr char kHeader[] =
    "Start,Link,Device Code,Model,MAC Address,Hardware,Boot Loader,Application Before,"
    "Application After,Package Version,Items Written,Result,Reason,Seconds\r\n";

// The first characters that make a spreadsheet read a cell as a formula.
constexpr char kFormulaLeads[] = "=+-@\t\r";

// Builds a row field by field without ever running past the buffer.
struct RowWriter {
    char* text;
    int size;
    int used = 0;

    void Put(char c) {
        if (used + 1 < size) text[used++] = c;
    }
    void Field(const char* value, bool guarded = true) {
        if (used > 0) Put(',');
        if (value == nullptr) value = "";
        // A spreadsheet splits at commas and line ends and reads quotes as
        // field delimiters; an instrument's texts are not trusted to lack them.
        const bool quoted = std::strpbrk(value, ",\"\r\n") != nullptr;
        if (quoted) Put('"');
        // A text that begins like a formula would be run as one when the
        // register is opened (a model such as =HYPERLINK(...) or a version
        // such as -1+2): the leading apostrophe makes the spreadsheet show
        // it as the text it is.
        if (guarded && value[0] != '\0' && std::strchr(kFormulaLeads, value[0]) != nullptr) Put('\'');
        for (const char* c = value; *c != '\0'; ++c) {
            if (*c == '"') Put('"');
            Put(*c);
        }
        if (quoted) Put('"');
    }
    void Number(long long value) {
        char digits[24];
        std::snprintf(digits, sizeof digits, "%lld", value);
        Field(digits, false);
    }
};

// ISO date and local time, which every spreadsheet reads as a date.
void StartText(int64_t calendarSeconds, char (&text)[64]) {
    const std::time_t t = static_cast<std::time_t>(calendarSeconds);
    // cppcheck-suppress localtimeCalled ; one thread; localtime_r is not in the Windows C library
    const std::tm* local = std::localtime(&t);
    if (local == nullptr) {
        text[0] = '\0';
        return;
    }
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local->tm_year + 1900, local->tm_mon + 1,
                  local->tm_mday, local->tm_hour, local->tm_min, local->tm_sec);
}

}  // namespace

const char* RecordHeader() { return kHeader; }

int FormatRecordRow(const RunRecord& record, char* text, int size) {
    RowWriter row{text, size};
    char start[64];
    StartText(record.startTime, start);
    char deviceCode[16];
    std::snprintf(deviceCode, sizeof deviceCode, "0x%08X", static_cast<unsigned>(record.deviceCode));
    row.Field(start);
    row.Field(record.link);
    row.Field(deviceCode);
    row.Field(record.model);
    row.Field(record.macAddress);
    row.Field(record.hardware);
    row.Field(record.bootLoader);
    row.Field(record.applicationBefore);
    row.Field(record.applicationAfter);
    row.Field(record.packageVersion);
    row.Number(record.itemsWritten);
    row.Field(record.result);
    row.Field(record.reason);
    row.Number(record.seconds);
    row.Put('\r');
    row.Put('\n');
    text[row.used] = '\0';
    return row.used;
}

void AppendRunRecord(const RunRecord& record) {
    char row[kRowSize];
    const int length = FormatRecordRow(record, row, static_cast<int>(sizeof row));
    const platform::AppendFile file = platform::AppendFileOpen(kRecordFileName);
    if (file == platform::kNoAppendFile) return;
    // Header and row go in one append, the header only while the file is
    // empty, whichever updater created it: several may end at once.
    platform::AppendFileWriteUnderHeader(file, kHeader, sizeof kHeader - 1, row, static_cast<std::size_t>(length));
    platform::AppendFileClose(file);
}
