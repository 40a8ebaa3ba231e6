// Decoding one line of the firmware image (Motorola S-records).
#include "ops/flash.h"

namespace {

// The checksum is the one's complement of the byte sum, so a correct record
// sums to 0xFF with its checksum byte included.
constexpr int kRecordSumOk = 0xFF;
// count covers four address bytes and the checksum besides the data.
constexpr int kCountOverhead = 5;
constexpr int kAddressBytes = 4;

// The image is written by our own build tools in upper case: a character
// below ':' is a decimal digit, anything else a letter digit.
int DigitValue(char c) { return c < ':' ? c - '0' : c - 'A' + 10; }

// Reads the byte at *pos (two characters, high digit first); false when the
// line ends before both characters.
bool ReadByte(const char* line, int& pos, uint8_t& value) {
    if (line[pos] == '\0' || line[pos + 1] == '\0') {
        return false;
    }
    value = static_cast<uint8_t>((DigitValue(line[pos]) << 4) + DigitValue(line[pos + 1]));
    pos += 2;
    return true;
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

}  // namespace

int SrecDecodeLine(const char* line, SrecRecord& record) {
    record.count = 0;
    record.dataLength = 0;
    record.address = 0;
    record.checksum = 0;
    if (IsLongerThanRecord(line) || line[0] != 'S') {
        return 0;
    }
    record.type = line[1];
    // Only S3 records carry data for the flash; headers, end records and the
    // shorter-address records are passed over unread.
    if (record.type != '3') {
        return 1;
    }
    int pos = 2;
    uint8_t count = 0;
    if (!ReadByte(line, pos, count)) {
        return 0;
    }
    record.count = count;
    record.dataLength = count - kCountOverhead;
    if (record.dataLength < 0) {
        return 0;
    }
    int sum = count;
    for (int i = 0; i < kAddressBytes; ++i) {
        uint8_t b = 0;
        if (!ReadByte(line, pos, b)) {
            return 0;
        }
        record.address = (record.address << 8) | b;
        sum += b;
    }
    for (int i = 0; i < record.dataLength; ++i) {
        if (!ReadByte(line, pos, record.data[i])) {
            return 0;
        }
        sum += record.data[i];
    }
    if (!ReadByte(line, pos, record.checksum)) {
        return 0;
    }
    sum += record.checksum;
    if ((sum & 0xFF) != kRecordSumOk) {
        return 0;
    }
    return line[pos] == '\0' ? 1 : 0;
}
