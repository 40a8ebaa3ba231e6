// The firmware image's version scan on small S-record texts.
#include <gtest/gtest.h>

#include <string>

#include "package/manifest.h"

namespace {

uint32_t Scan(const std::string& text) {
    return ScanImageVersion(reinterpret_cast<const uint8_t*>(text.data()),
                            static_cast<uint32_t>(text.size()));
}

const std::string kPlainHeader = "S0030000FC\r\n";
// First S3 record of a delivered image: a zero word, then 16.2.10.2.
const std::string kFirstData = "S32501004000000000001002" "0A02" + std::string(48, 'F') + "00\r\n";
// Tagged header: the tag stands in the address field and the first two
// data bytes, the version in the next four.
const std::string kTaggedHeader = "S00B" "51534174" "0B040102" "C6\r\n";
const std::string kEnd = "S70501004000B9\r\n";

struct ScanCase {
    const char* what;
    std::string text;
    uint32_t version;
};

TEST(ScanImageVersion, FindsTheVersionWhereTheImageCarriesIt) {
    const ScanCase cases[] = {
        {"delivered form: plain S0, version in the first S3 record",
         kPlainHeader + kFirstData + kEnd, 0x10020A02},
        {"tagged S0 decides before the S3 records", kTaggedHeader + kFirstData + kEnd, 0x0B040102},
        {"tagged S0 after the first S3 record is never reached",
         kPlainHeader + kFirstData + kTaggedHeader + kEnd, 0x10020A02},
        {"other records, blank and foreign lines are passed over",
         "; built by the release job\r\n\r\nS1130000\r\n" + kPlainHeader + kFirstData, 0x10020A02},
        {"lower-case digits follow the instrument's digit rule",
         "S3250100400000000000abcdef01\r\n", 0xABEFEF01},
        {"neither tagged S0 nor S3", kPlainHeader + "S1130000FF\r\n" + kEnd, 0},
        {"empty image", "", 0},
    };
    for (const ScanCase& c : cases) {
        EXPECT_EQ(Scan(c.text), c.version) << c.what;
    }
}

TEST(ScanImageVersion, RefusesTextOutsideTheRecordFormatWithVersionZero) {
    const std::string longest(511, 'x');
    const ScanCase cases[] = {
        {"a line of 511 characters is still a line", longest + "\r\n" + kFirstData, 0x10020A02},
        {"a line of 512 characters stops the scan", longest + "x\r\n" + kFirstData, 0},
        {"a last line without CR LF", kPlainHeader + kFirstData.substr(0, kFirstData.size() - 2), 0},
        {"a last line ended by CR alone", kPlainHeader + kFirstData.substr(0, kFirstData.size() - 1), 0},
        {"lines ended by LF alone", "S0030000FC\n" + kFirstData, 0},
        {"an S3 record too short for its second word", "S3090100400000000000F1\r\n", 0},
        {"a tagged S0 record too short for its version", "S007515341740B\r\n", 0},
    };
    for (const ScanCase& c : cases) {
        EXPECT_EQ(Scan(c.text), c.version) << c.what;
    }
}

TEST(ScanImageVersion, NeverLooksPastTheGivenLength) {
    // The bytes after the length hold a complete record; the scan must not
    // see them, wherever the length cuts the text.
    const std::string text = kPlainHeader + kFirstData;
    for (std::size_t length = 0; length < text.size(); ++length) {
        EXPECT_EQ(ScanImageVersion(reinterpret_cast<const uint8_t*>(text.data()),
                                   static_cast<uint32_t>(length)),
                  0u)
            << "cut at " << length;
    }
    EXPECT_EQ(ScanImageVersion(nullptr, 100), 0u);
}

}  // namespace
