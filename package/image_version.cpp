// The firmware image's version, read from its S-record text.
//
// The image carries its version in one of two places: an S0 record whose
// data begins "QSAt" followed by the version word (older tooling), or else
// the second data word of the first S3 record. The scan stops at the first
// record that decides, which in a real image is the second line, so the
// megabytes that follow are never touched.
//
// The scan trusts nothing about the text: a line that is longer than an
// S-record line may be, or that is not ended by CR LF within the bytes
// given, ends the scan with version 0 (the image then never counts as
// newer than the instrument's unless the update is forced). A record too
// short to hold the version word is treated the same way.
#include <cstring>

#include "package/manifest.h"

namespace {

constexpr uint32_t kMaxLineLength = 511;
constexpr uint32_t kLineEndLength = 2;  // CR LF
constexpr uint32_t kHexWordDigits = 8;
constexpr uint32_t kTagPosition = 4;        // S0: after type and count
constexpr uint32_t kTaggedVersionPosition = 12;
constexpr uint32_t kS3SecondWordPosition = 20;  // type, count, address, word 1
constexpr const char* kVersionTag = "51534174";  // "QSAt" in hex

// The instrument's own digit rule: below ':' a decimal digit, otherwise a
// letter counted from 'A' as 10, kept to eight bits.
uint8_t HexDigitWorth(char c) {
    const auto code = static_cast<uint8_t>(c);
    return static_cast<uint8_t>(code < ':' ? code - 0x30 : code - 0x37);
}

uint32_t HexWordAt(const char* line, uint32_t position) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < kHexWordDigits; ++i) {
        value = (value << 4) | HexDigitWorth(line[position + i]);
    }
    return value;
}

bool HasWordAt(uint32_t lineLength, uint32_t position) {
    return lineLength >= position + kHexWordDigits;
}

bool StartsWith(const char* line, uint32_t lineLength, const char* prefix) {
    const auto prefixLength = static_cast<uint32_t>(std::strlen(prefix));
    return lineLength >= prefixLength && std::memcmp(line, prefix, prefixLength) == 0;
}

bool IsTaggedHeader(const char* line, uint32_t lineLength) {
    return StartsWith(line, lineLength, "S0") && HasWordAt(lineLength, kTagPosition) &&
           std::memcmp(line + kTagPosition, kVersionTag, kHexWordDigits) == 0;
}

// Length of the line at text, or -1 when it is too long or is not ended by
// CR LF inside the remaining bytes.
int64_t TerminatedLineLength(const char* text, uint32_t remaining) {
    uint32_t length = 0;
    while (length < remaining && text[length] != '\r' && text[length] != '\n') {
        if (++length > kMaxLineLength) return -1;
    }
    if (remaining - length < kLineEndLength) return -1;
    if (text[length] != '\r' || text[length + 1] != '\n') return -1;
    return length;
}

}  // namespace

uint32_t ScanImageVersion(const uint8_t* text, uint32_t length) {
    if (text == nullptr) return 0;
    const auto* cursor = reinterpret_cast<const char*>(text);
    uint32_t remaining = length;
    while (remaining > 0) {
        const int64_t found = TerminatedLineLength(cursor, remaining);
        if (found < 0) return 0;
        const auto lineLength = static_cast<uint32_t>(found);
        const char* line = cursor;
        cursor += lineLength + kLineEndLength;
        remaining -= lineLength + kLineEndLength;

        if (IsTaggedHeader(line, lineLength)) {
            return HasWordAt(lineLength, kTaggedVersionPosition)
                       ? HexWordAt(line, kTaggedVersionPosition)
                       : 0;
        }
        if (StartsWith(line, lineLength, "S3")) {
            return HasWordAt(lineLength, kS3SecondWordPosition)
                       ? HexWordAt(line, kS3SecondWordPosition)
                       : 0;
        }
    }
    return 0;
}
