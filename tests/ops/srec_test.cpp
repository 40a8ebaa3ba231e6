// Decoding single S-record lines of the firmware image.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ops/flash.h"
#include "tests/ops/srec_lines.h"

namespace {

// One line to decode, whether it must be accepted, and the record type expected when it is.
struct DecodeCase {
    const char* name;
    std::string line;
    int accepted;
    char type;
};

class SrecDecodeTable : public ::testing::TestWithParam<DecodeCase> {};

// The type is compared only for accepted lines, since nothing is checked about what a refused
// decode left.
TEST_P(SrecDecodeTable, AcceptsOrRejects) {
    const DecodeCase& c = GetParam();
    SrecRecord record;
    EXPECT_EQ(SrecDecodeLine(c.line.c_str(), record), c.accepted) << c.line;
    if (c.accepted) {
        EXPECT_EQ(record.type, c.type);
    }
}

// Four data bytes give a count of 9: four data, four address and one checksum byte.
const std::string kGoodS3 = S3Line(0x01010000, {0xDE, 0xAD, 0xBE, 0xEF});

// The trailing-blank and trailing-character cases show that a line must end right after the
// checksum. The cut and count-only cases show that it must hold every byte its count promises.
INSTANTIATE_TEST_SUITE_P(
    Lines, SrecDecodeTable,
    ::testing::Values(
        DecodeCase{"GoodS3", kGoodS3, 1, '3'},
        // Headers and end records are passed over unchecked, even with a bad checksum.
        DecodeCase{"S0BadChecksum", "S00600004844521C", 1, '0'},
        DecodeCase{"S7", "S70500000000FA", 1, '7'},
        DecodeCase{"S1", "S1130000285F245F2212226A000424290008237C2A", 1, '1'},
        DecodeCase{"S2", "S214000000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEC", 1, '2'},
        DecodeCase{"S3BadChecksum", kGoodS3.substr(0, kGoodS3.size() - 2) + "00", 0, 0},
        DecodeCase{"S3TrailingBlank", kGoodS3 + " ", 0, 0},
        DecodeCase{"S3TrailingCharacter", kGoodS3 + "0", 0, 0},
        DecodeCase{"NoLeadingS", "X" + kGoodS3.substr(1), 0, 0},
        DecodeCase{"Empty", "", 0, 0},
        DecodeCase{"S3Cut", kGoodS3.substr(0, 12), 0, 0},
        DecodeCase{"S3OnlyCount", "S3", 0, 0},
        // Count 4 would leave minus one data byte; its checksum is right.
        DecodeCase{"S3CountBelowFive", "S304010000FFFB", 0, 0},
        // By the instrument's digit rule these lower-case digits give other
        // bytes (0xCC for "ac") whose sum still comes out right: only the
        // digits themselves can refuse the line.
        DecodeCase{"S3LowerCaseDigits", "S31701004010a5aca3aaa1a8afa6ada4aba2a9a0a7aea5acce", 0, 0},
        DecodeCase{"S3UpperCaseOfTheSameLine", "S31701004010A5ACA3AAA1A8AFA6ADA4ABA2A9A0A7AEA5ACCE", 1, '3'},
        DecodeCase{"S3NonDigitInTheAddress", "S3050100G000F9", 0, 0},
        DecodeCase{"OverLongS0", "S0" + std::string(kSrecMaxLine - 1, '0'), 0, 0}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

TEST(SrecDecode, S3FieldsComeOutInLineOrder) {
    SrecRecord record;
    ASSERT_EQ(SrecDecodeLine(kGoodS3.c_str(), record), 1);
    EXPECT_EQ(record.count, 9);
    EXPECT_EQ(record.dataLength, 4);
    EXPECT_EQ(record.address, 0x01010000u);
    EXPECT_EQ(std::vector<uint8_t>(record.data, record.data + 4), (std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));
}

// A count of 5 leaves room for the address and checksum only, so dataLength is 0.
TEST(SrecDecode, CountFiveIsAnAddressOnlyRecord) {
    SrecRecord record;
    ASSERT_EQ(SrecDecodeLine(S3Line(0x01020304, {}).c_str(), record), 1);
    EXPECT_EQ(record.dataLength, 0);
    EXPECT_EQ(record.address, 0x01020304u);
}

// Data of kSrecMaxData bytes raises the count to 255, the most one byte holds, and the line to
// exactly kSrecMaxLine characters. One more character is refused.
TEST(SrecDecode, LongestRecordFitsAndOneMoreCharacterDoesNot) {
    std::vector<uint8_t> data(kSrecMaxData, 0x5A);
    std::string line = S3Line(0x01000000, data);
    ASSERT_EQ(line.size(), static_cast<size_t>(kSrecMaxLine));
    SrecRecord record;
    ASSERT_EQ(SrecDecodeLine(line.c_str(), record), 1);
    EXPECT_EQ(record.count, 255);
    EXPECT_EQ(record.data[kSrecMaxData - 1], 0x5A);
    EXPECT_EQ(SrecDecodeLine((line + "0").c_str(), record), 0);
}

// After an S3 decode, the S7 decode leaves count, dataLength, address and checksum at zero rather
// than keeping the S3 values.
TEST(SrecDecode, EveryDecodeStartsFromZeroedFields) {
    SrecRecord record;
    ASSERT_EQ(SrecDecodeLine(kGoodS3.c_str(), record), 1);
    ASSERT_EQ(SrecDecodeLine("S70500000000FA", record), 1);
    EXPECT_EQ(record.count, 0);
    EXPECT_EQ(record.dataLength, 0);
    EXPECT_EQ(record.address, 0u);
    EXPECT_EQ(record.checksum, 0);
}

}  // namespace
