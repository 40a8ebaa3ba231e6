// Whether an image lies in the area the erase covers on the instrument's
// flash: checked before anything is erased, so that an image that would be
// programmed where nothing was erased (or into the boot loader's 16 KB) is
// refused while the instrument still holds its application.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ops/flash.h"
#include "tests/ops/srec_lines.h"

namespace {

struct Record {
    uint32_t address;
    size_t bytes;
};

std::string ImageOf(const std::vector<Record>& records) {
    std::string image = "S0030000FC\r\n";
    for (const Record& r : records) image += S3Line(r.address, std::vector<uint8_t>(r.bytes, 0x5A)) + "\r\n";
    return image + "S70500000000FA\r\n";
}

struct FitCase {
    const char* label;
    int flashBlocks;
    const char* flashType;
    std::vector<Record> records;
    const char* reason;  // nullptr: the image fits
};

void PrintTo(const FitCase& c, std::ostream* os) { *os << c.label; }

const FitCase kCases[] = {
    {"FillsASmallFlashExactly", 16, "Intel B3 1 MByte", {{0x01004000, 32}, {0x010FFFE0, 32}}, nullptr},
    {"LastRecordCrossesTheEnd", 16, "Intel B3 1 MByte", {{0x01004000, 32}, {0x010FFFF0, 32}},
     "line 3 writes 0x010FFFF0 to 0x0110000F, outside 0x01004000 to 0x010FFFFF, the area erased on the Intel B3 1 "
     "MByte flash"},
    {"RecordIntoTheBootLoader", 64, "Intel C3 4 MByte", {{0x01003FF0, 16}, {0x01004000, 32}},
     "line 2 writes 0x01003FF0 to 0x01003FFF, outside 0x01004000 to 0x013FFFFF, the area erased on the Intel C3 4 "
     "MByte flash"},
    {"FirstOutsideIsNamed", 32, "Intel B3 2 MByte", {{0x01100000, 32}, {0x01200000, 8}, {0x01000000, 8}},
     "line 3 writes 0x01200000 to 0x01200007, outside 0x01004000 to 0x011FFFFF, the area erased on the Intel B3 2 "
     "MByte flash"},
    {"AddressOnlyRecordAtTheEnd", 16, "Intel B3 1 MByte", {{0x01100000, 0}}, nullptr},
    {"AddressOnlyRecordPastTheEnd", 16, "Intel B3 1 MByte", {{0x01100001, 0}},
     "line 2 writes 0x01100001, outside 0x01004000 to 0x010FFFFF, the area erased on the Intel B3 1 MByte flash"},
    {"RecordNearTheTopOfTheAddressSpace", 64, "Intel C3 4 MByte", {{0xFFFFFFF0, 32}},
     "line 2 writes 0xFFFFFFF0 to 0x10000000F, outside 0x01004000 to 0x013FFFFF, the area erased on the Intel C3 4 "
     "MByte flash"},
    // Erased whole: where it ends is not known, only its start.
    {"WholeFlashHasNoKnownEnd", 1, "Rabbit 512 KByte", {{0x01004000, 32}, {0x01380000, 32}}, nullptr},
    {"WholeFlashStillSparesTheBootLoader", 1, "Rabbit 512 KByte", {{0x01000000, 32}},
     "line 2 writes 0x01000000 to 0x0100001F, outside 0x01004000 on, the area erased on the Rabbit 512 KByte flash"},
    // An unknown flash is never erased; refusing it is the erase's part.
    {"UnknownFlashIsLeftToTheErase", 0, "Unknown", {{0x01000000, 32}}, nullptr},
};

class ImageFitsFlashTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(ImageFitsFlashTest, NamesTheFirstRecordOutsideTheErasedArea) {
    const FitCase& c = GetParam();
    DeviceSession session;
    session.flashBlocks = c.flashBlocks;
    std::snprintf(session.flashType, sizeof session.flashType, "%s", c.flashType);
    const std::string image = ImageOf(c.records);
    char reason[kFlashFitTextSize];
    const int fits = ImageFitsFlash(session, reinterpret_cast<const uint8_t*>(image.data()),
                                    static_cast<uint32_t>(image.size()), reason);
    EXPECT_EQ(fits, c.reason == nullptr ? 1 : 0);
    EXPECT_STREQ(reason, c.reason == nullptr ? "" : c.reason);
}

INSTANTIATE_TEST_SUITE_P(Images, ImageFitsFlashTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FitCase>& info) { return info.param.label; });

}  // namespace
