// One line of the firmware image through SrecDecodeLine.
//
// Whatever the line, an accepted S3 record must be consistent with itself:
// its count covers address, data and checksum, the line is exactly as long
// as the count says, and the bytes sum to 0xFF. A decoder that reads past
// the line's end, keeps a negative data length or takes a record with
// trailing characters breaks one of these; and every character after "S3"
// is an upper-case hexadecimal digit, since any other would be read as
// some other byte.
#include <cstring>
#include <string>

#include "ops/flash.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr int kCountOverhead = 5;  // four address bytes and the checksum
constexpr std::size_t kS3PrefixChars = 4;  // "S3" and the count's two digits
constexpr uint32_t kRecordSum = 0xFF;

void CheckRecord(const char* line, const SrecRecord& record) {
    fuzz::Require(line[0] == 'S', "an accepted line starts with S");
    fuzz::Require(record.type == line[1], "the type is the character after the S");
    if (record.type != '3') {
        fuzz::Require(record.count == 0 && record.dataLength == 0 && record.address == 0 && record.checksum == 0,
                      "a line other than S3 sets only the type");
        return;
    }
    fuzz::Require(record.dataLength >= 0 && record.dataLength <= kSrecMaxData, "the data fits the record");
    fuzz::Require(record.count == record.dataLength + kCountOverhead, "the count covers address, data and checksum");
    fuzz::Require(std::strlen(line) == kS3PrefixChars + 2 * static_cast<std::size_t>(record.count),
                  "an S3 line ends right after its checksum");
    for (const char* c = line + 2; *c != '\0'; ++c) {
        fuzz::Require((*c >= '0' && *c <= '9') || (*c >= 'A' && *c <= 'F'),
                      "an accepted S3 line holds upper-case hexadecimal digits only");
    }
    uint32_t sum = static_cast<uint32_t>(record.count) + record.checksum;
    for (int shift = 0; shift < 32; shift += 8) sum += (record.address >> shift) & 0xFF;
    for (int i = 0; i < record.dataLength; ++i) sum += record.data[i];
    fuzz::Require((sum & 0xFF) == kRecordSum, "an accepted record sums to 0xFF");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    // The decoder gets a NUL-terminated line, as ProgramFlash hands it over;
    // a NUL inside the input simply ends the line early.
    const std::string line(reinterpret_cast<const char*>(data), size);
    SrecRecord record;
    const int accepted = SrecDecodeLine(line.c_str(), record);
    fuzz::Require(accepted == 0 || accepted == 1, "SrecDecodeLine returns 1 or 0");
    if (accepted == 1) CheckRecord(line.c_str(), record);
    return 0;
}
