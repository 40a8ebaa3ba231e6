// Decoding the lines of the firmware image (Motorola S-records) and walking
// a whole image by the line rules of the flash programming.
#include "ops/srec.h"

namespace {

// The checksum is the one's complement of the byte sum, so a correct record
// sums to 0xFF with its checksum byte included.
constexpr int kRecordSumOk = 0xFF;
// count covers four address bytes and the checksum besides the data.
constexpr int kCountOverhead = 5;
constexpr int kAddressBytes = 4;
// Each line ends with two characters (CR LF) that are skipped unread.
constexpr uint32_t kLineEndLength = 2;

// Upper-case hexadecimal only: the image is written so, and a lower-case
// digit read by the instrument's rule would give another byte, which the
// checksum catches only by chance.
bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }
int DigitValue(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }

// Reads the byte at pos (two characters, high digit first).
SrecFault ReadByte(const char* line, int& pos, uint8_t& value) {
    if (line[pos] == '\0' || line[pos + 1] == '\0') {
        return SrecFault::RecordCut;
    }
    if (!IsHexDigit(line[pos]) || !IsHexDigit(line[pos + 1])) {
        return SrecFault::NotHexDigit;
    }
    value = static_cast<uint8_t>((DigitValue(line[pos]) << 4) + DigitValue(line[pos + 1]));
    pos += 2;
    return SrecFault::None;
}

// No count byte allows more than kSrecMaxLine characters; the test stops
// there rather than walking an arbitrarily long text.
bool IsLongerThanRecord(const char* line) {
    for (int i = 0; i <= kSrecMaxLine; ++i) {
        if (line[i] == '\0') {
            return false;
        }
    }
    return true;
}

SrecFault DecodeS3Fields(const char* line, SrecRecord& record) {
    int pos = 2;
    uint8_t count = 0;
    SrecFault fault = ReadByte(line, pos, count);
    if (fault != SrecFault::None) return fault;
    record.count = count;
    record.dataLength = count - kCountOverhead;
    if (record.dataLength < 0) return SrecFault::CountBelowFive;
    int sum = count;
    for (int i = 0; i < kAddressBytes; ++i) {
        uint8_t b = 0;
        fault = ReadByte(line, pos, b);
        if (fault != SrecFault::None) return fault;
        record.address = (record.address << 8) | b;
        sum += b;
    }
    for (int i = 0; i < record.dataLength; ++i) {
        fault = ReadByte(line, pos, record.data[i]);
        if (fault != SrecFault::None) return fault;
        sum += record.data[i];
    }
    fault = ReadByte(line, pos, record.checksum);
    if (fault != SrecFault::None) return fault;
    sum += record.checksum;
    if ((sum & 0xFF) != kRecordSumOk) return SrecFault::WrongChecksum;
    return line[pos] == '\0' ? SrecFault::None : SrecFault::AfterChecksum;
}

// Cuts the next line out of the image into line (NUL-terminated) and gives
// its length, or the fault when the line is longer than a record can be or
// is not followed by its two-character ending within the image.
SrecFault TakeLine(const uint8_t* image, uint32_t remaining, char (&line)[kSrecMaxLine + 1], uint32_t& length) {
    length = 0;
    while (length < remaining && image[length] != '\r' && image[length] != '\n') {
        if (length == static_cast<uint32_t>(kSrecMaxLine)) {
            return SrecFault::LineTooLong;
        }
        line[length] = static_cast<char>(image[length]);
        ++length;
    }
    if (remaining - length < kLineEndLength) {
        return SrecFault::LineEndMissing;
    }
    line[length] = '\0';
    return SrecFault::None;
}

}  // namespace

SrecFault SrecDecodeLineFault(const char* line, SrecRecord& record) {
    record.count = 0;
    record.dataLength = 0;
    record.address = 0;
    record.checksum = 0;
    if (line[0] == '\0') return SrecFault::EmptyLine;
    if (IsLongerThanRecord(line)) return SrecFault::LineTooLong;
    if (line[0] != 'S') return SrecFault::NoLeadingS;
    record.type = line[1];
    // Only S3 records carry data for the flash; headers, end records and the
    // shorter-address records are passed over unread.
    if (record.type != '3') return SrecFault::None;
    return DecodeS3Fields(line, record);
}

int SrecDecodeLine(const char* line, SrecRecord& record) {
    return SrecDecodeLineFault(line, record) == SrecFault::None ? 1 : 0;
}

const char* SrecFaultText(SrecFault fault) {
    switch (fault) {
    case SrecFault::None: return "the line is sound";
    case SrecFault::EmptyLine: return "the line is empty";
    case SrecFault::NoLeadingS: return "the line does not start with S";
    case SrecFault::NotHexDigit: return "the record holds a character that is not an upper-case hexadecimal digit";
    case SrecFault::RecordCut: return "the record ends before the bytes its count announces";
    case SrecFault::CountBelowFive: return "the record's count is below 5";
    case SrecFault::WrongChecksum: return "the record's checksum is wrong";
    case SrecFault::AfterChecksum: return "characters follow the record's checksum";
    case SrecFault::LineTooLong: return "the line is longer than 514 characters";
    case SrecFault::LineEndMissing: return "the image ends before the line's CR LF";
    case SrecFault::LineEndNotCrLf: return "the line is not ended by CR LF";
    }
    return "the line is refused";
}

SrecWalk WalkSrecImage(const uint8_t* image, uint32_t length, SrecLineHandler handler, void* context) {
    SrecWalk walk;
    char line[kSrecMaxLine + 1];
    SrecRecord record;
    uint32_t remaining = length;
    bool previousEndedByCrLf = true;
    while (remaining > 0) {
        ++walk.line;
        uint32_t lineLength = 0;
        walk.fault = TakeLine(image, remaining, line, lineLength);
        if (walk.fault == SrecFault::None) {
            const bool endedByCrLf = image[lineLength] == '\r' && image[lineLength + 1] == '\n';
            image += lineLength + kLineEndLength;
            remaining -= lineLength + kLineEndLength;
            walk.fault = SrecDecodeLineFault(line, record);
            if (walk.fault == SrecFault::None) {
                if (!handler(record, remaining, context)) {
                    walk.stopped = 1;
                    return walk;
                }
                previousEndedByCrLf = endedByCrLf;
                continue;
            }
        }
        // A line end of LF alone takes the next line's first character with
        // it; the line to mend is the one before.
        if (!previousEndedByCrLf) {
            --walk.line;
            walk.fault = SrecFault::LineEndNotCrLf;
        }
        return walk;
    }
    return walk;
}
