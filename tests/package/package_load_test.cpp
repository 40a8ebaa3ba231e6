// Loading the package: small stores for the failure paths, then the real
// package that the build assembled into this test program.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "package/manifest.h"
#include "platform/posix/binfile_store.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

PackageEntry Row(int32_t type, uint16_t id, const char* name) {
    PackageEntry row{};
    row.type = type;
    row.resourceId = id;
    std::strncpy(row.name, name, kPackageNameSize - 1);
    return row;
}

const uint8_t kModule[] = {0x0A, 0x07, 0x1C, 0x01, 'b', 'o', 'd', 'y'};
const uint8_t kHighModule[] = {0x81, 0x00, 0x00, 0x00};
const uint8_t kShortModule[] = {0x0D, 0x0A, 0x1E};
const char kImage[] = "S0030000FC\r\nS3250100400000000000100A0B02\r\n";
const uint8_t* const kImageBytes = reinterpret_cast<const uint8_t*>(kImage);

const platform::BinFileEntry kStore[] = {
    {201, kModule, kModule + sizeof kModule},
    {202, kHighModule, kHighModule + sizeof kHighModule},
    {203, kShortModule, kShortModule + sizeof kShortModule},
    {204, kModule, kModule},  // an empty file
    {205, kImageBytes, kImageBytes + sizeof kImage - 1},
    {0, nullptr, nullptr},
};

// Swaps the small store in for the program's package during a test.
class SmallStore : public testing::Test {
protected:
    void SetUp() override { previous_ = platform::UseBinFileStore(kStore); }
    void TearDown() override { platform::UseBinFileStore(previous_); }

    // Loads the table and returns what it printed.
    static std::string Load(PackageEntry* table, int expectedResult) {
        CaptureStdout();
        EXPECT_EQ(LoadPackageTable(table), expectedResult);
        return GetCapturedStdout();
    }

private:
    const platform::BinFileEntry* previous_ = nullptr;
};

TEST_F(SmallStore, VersionsComeFromImageAndModulesOnly) {
    PackageEntry table[] = {
        Row(ITEM_FIRMWARE, 205, "application.mot"),
        Row(ITEM_VERSIONED, 201, "a:one.sqsa"),
        Row(ITEM_VERSIONED, 202, "a:high.sqsa"),
        Row(ITEM_ALWAYS, 201, "a:always.bin"),
        Row(ITEM_IF_ABSENT, 201, "b:absent.txt"),
        Row(ITEM_IF_SIZE_DIFFERS, 201, "b:sized.plan"),
        Row(ITEM_END, 0, "N/A"),
    };
    EXPECT_EQ(Load(table, 1), "");
    EXPECT_EQ(table[0].version, 0x100A0B02u);
    EXPECT_EQ(table[1].version, 0x0A071C01u);
    EXPECT_EQ(table[2].version, 0x81000000u);  // bytes count as unsigned
    for (int row = 3; row <= 5; ++row) EXPECT_EQ(table[row].version, 0u) << table[row].name;

    EXPECT_EQ(table[1].data, kModule);  // used in place, not copied
    EXPECT_EQ(table[1].size, sizeof kModule);
    EXPECT_NE(table[1].resourceHandle, nullptr);
    EXPECT_NE(table[1].loadedResource, nullptr);
}

TEST_F(SmallStore, TableThatStartsWithTheTerminatorLoadsNothing) {
    PackageEntry table[] = {Row(ITEM_END, 0, "N/A"), Row(ITEM_VERSIONED, 999, "a:never.sqsa")};
    EXPECT_EQ(Load(table, 1), "");
    EXPECT_EQ(table[1].resourceHandle, nullptr);
}

struct FailureCase {
    uint16_t failingId;
    const char* message;
};

TEST_F(SmallStore, FirstFailingRowIsNamedAndLaterRowsAreUntouched) {
    const FailureCase cases[] = {
        {103, "ERROR 2: Firmware file (b:failing.txt) not found.\n"},  // ENOENT
        {204, "ERROR 61: The firmware file (b:failing.txt) is empty.\n"},  // ENODATA
    };
    static_assert(ENOENT == 2 && ENODATA == 61, "errno values of the messages above");
    for (const FailureCase& c : cases) {
        PackageEntry table[] = {
            Row(ITEM_VERSIONED, 201, "a:one.sqsa"),
            Row(ITEM_IF_ABSENT, c.failingId, "b:failing.txt"),
            Row(ITEM_VERSIONED, 202, "a:high.sqsa"),
            Row(ITEM_END, 0, "N/A"),
        };
        EXPECT_EQ(Load(table, 0), c.message);
        EXPECT_EQ(table[0].version, 0x0A071C01u);
        EXPECT_EQ(table[1].data, nullptr);
        EXPECT_EQ(table[2].resourceHandle, nullptr);
        EXPECT_EQ(table[2].version, 0u);
    }
}

TEST_F(SmallStore, ModuleTooShortForItsVersionIsRefused) {
    PackageEntry table[] = {Row(ITEM_VERSIONED, 203, "a:short.sqsa"), Row(ITEM_END, 0, "N/A")};
    EXPECT_EQ(Load(table, 0), "ERROR: The module file (a:short.sqsa) is shorter than its 4-byte version.\n");
    EXPECT_EQ(table[0].version, 0u);

    // Opaque files of any size are fine.
    PackageEntry opaque[] = {Row(ITEM_IF_ABSENT, 203, "b:tiny.txt"), Row(ITEM_END, 0, "N/A")};
    EXPECT_EQ(Load(opaque, 1), "");
}

std::string PackageFile(const char* name) {
    const char* colon = std::strchr(name, ':');
    std::ifstream in(std::string(QSA_PACKAGE_DIR) + "/" + (colon ? colon + 1 : name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(EmbeddedPackage, EveryRowMapsItsOwnFileWithTheDeliveredVersions) {
    CaptureStdout();
    ASSERT_EQ(LoadPackage(), 1) << GetCapturedStdout();
    GetCapturedStdout();

    std::set<uint32_t> moduleVersions;
    int rows = 0;
    for (const PackageEntry* row = PackageManifest; row->type >= 0; ++row, ++rows) {
        SCOPED_TRACE(row->name);
        ASSERT_NE(row->data, nullptr);
        const std::string expected = PackageFile(row->name);
        ASSERT_EQ(row->size, expected.size());
        EXPECT_EQ(std::memcmp(row->data, expected.data(), row->size), 0);
        if (row->type == ITEM_VERSIONED) {
            EXPECT_NE(row->version, 0u);
            moduleVersions.insert(row->version);
        } else if (row->type != ITEM_FIRMWARE) {
            EXPECT_EQ(row->version, 0u);
        }
    }
    EXPECT_EQ(rows, kPackageRows);
    EXPECT_EQ(PackageManifest[kPackageRows].type, ITEM_END);
    EXPECT_EQ(moduleVersions.size(), 15u) << "module versions are distinct";
    EXPECT_EQ(PackageManifest[0].version, 0x10020A02u);  // 16.2.10.2
    EXPECT_STREQ(PackageManifest[1].name, "a:source.sqsa");
    EXPECT_EQ(PackageManifest[1].version, 0x0D0A1E01u);  // 13.10.30.1
}

TEST(EmbeddedPackage, ImageIsWellFormedSRecordText) {
    const std::string image = PackageFile("application.mot");
    ASSERT_GE(image.size(), 2u);
    ASSERT_EQ(image.compare(0, 12, "S0030000FC\r\n"), 0);
    ASSERT_EQ(image.substr(image.size() - 2), "\r\n");
    std::size_t start = 0;
    std::string last;
    while (start < image.size()) {
        const std::size_t end = image.find("\r\n", start);
        ASSERT_NE(end, std::string::npos);
        ASSERT_LE(end - start, 511u);
        last = image.substr(start, end - start);
        ASSERT_EQ(last.find_first_of("\r\n"), std::string::npos);
        start = end + 2;
    }
    EXPECT_EQ(last.compare(0, 2, "S7"), 0);
}

}  // namespace
