// Loading the package: small stores for the failure paths, then the real
// package that the build assembled into this test program.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "package/manifest.h"
#include "package/package_version.h"
#include "platform/posix/binfile_store.h"
#include "tests/ops/srec_lines.h"
#include "tests/support/run_process.h"
#include "tests/support/scratch_folder.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Builds a zeroed row. strncpy copies at most kPackageNameSize - 1 characters, so the last byte
// keeps its zero and a longer name is cut but still terminated.
PackageEntry Row(int32_t type, uint16_t id, const char* name) {
    PackageEntry row{};
    row.type = type;
    row.resourceId = id;
    std::strncpy(row.name, name, kPackageNameSize - 1);
    return row;
}

// The first four bytes are the module's version, read most significant first: 0A 07 1C 01 gives
// 0x0A071C01.
const uint8_t kModule[] = {0x0A, 0x07, 0x1C, 0x01, 'b', 'o', 'd', 'y'};
// Sets the top bit of the version's first byte.
const uint8_t kHighModule[] = {0x81, 0x00, 0x00, 0x00};
// Three bytes, one fewer than a version needs.
const uint8_t kShortModule[] = {0x0D, 0x0A, 0x1E};
// A whole image: header and one record that carries the package version.
const std::string kImage =
    "S0030000FC\r\n" +
    S3Line(0x01004000, {0, 0, 0, 0, kPackageVersion >> 24, (kPackageVersion >> 16) & 0xFF,
                        (kPackageVersion >> 8) & 0xFF, kPackageVersion & 0xFF}) +
    "\r\n";
// kImage is defined earlier in this file, so it is initialised first and this pointer looks at its
// final text.
const uint8_t* const kImageBytes = reinterpret_cast<const uint8_t*>(kImage.data());

// Ends with an id-0 entry. Id 204 has an empty range and stands for an empty file, and no entry
// has id 103, which the failure test uses for a missing file.
const platform::BinFileEntry kStore[] = {
    {201, kModule, kModule + sizeof kModule},
    {202, kHighModule, kHighModule + sizeof kHighModule},
    {203, kShortModule, kShortModule + sizeof kShortModule},
    {204, kModule, kModule},  // an empty file
    {205, kImageBytes, kImageBytes + kImage.size()},
    {0, nullptr, nullptr},
};

// Swaps the small store in for the program's package during a test.
class SmallStore : public testing::Test {
protected:
    // UseBinFileStore returns the store it replaces; TearDown puts it back so later tests load the
    // program's own package.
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
    // Result 1 with nothing printed is the success case.
    EXPECT_EQ(Load(table, 1), "");
    EXPECT_EQ(table[0].version, kPackageVersion);
    EXPECT_EQ(table[1].version, 0x0A071C01u);
    EXPECT_EQ(table[2].version, 0x81000000u);  // bytes count as unsigned
    // These rows use the same module file as the versioned row, yet they stay at version 0: only
    // the image and module rows get a version.
    for (int row = 3; row <= 5; ++row) EXPECT_EQ(table[row].version, 0u) << table[row].name;

    EXPECT_EQ(table[1].data, kModule);  // used in place, not copied
    EXPECT_EQ(table[1].size, sizeof kModule);
    EXPECT_NE(table[1].resourceHandle, nullptr);
    EXPECT_NE(table[1].loadedResource, nullptr);
}

TEST_F(SmallStore, TableThatStartsWithTheTerminatorLoadsNothing) {
    // Loading stops at the first row, so the row after the terminator is never opened.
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
    // Ties the numbers in the expected messages to this platform's errno values, so a mismatch
    // fails the build rather than the comparison.
    static_assert(ENOENT == 2 && ENODATA == 61, "errno values of the messages above");
    for (const FailureCase& c : cases) {
        PackageEntry table[] = {
            Row(ITEM_VERSIONED, 201, "a:one.sqsa"),
            Row(ITEM_IF_ABSENT, c.failingId, "b:failing.txt"),
            Row(ITEM_VERSIONED, 202, "a:high.sqsa"),
            Row(ITEM_END, 0, "N/A"),
        };
        EXPECT_EQ(Load(table, 0), c.message);
        // The row before the failure is fully loaded, the failing row keeps no data, and the row
        // after it is never opened.
        EXPECT_EQ(table[0].version, 0x0A071C01u);
        EXPECT_EQ(table[1].data, nullptr);
        EXPECT_EQ(table[2].resourceHandle, nullptr);
        EXPECT_EQ(table[2].version, 0u);
    }
}

TEST_F(SmallStore, ModuleTooShortForItsVersionIsRefused) {
    PackageEntry table[] = {Row(ITEM_VERSIONED, 203, "a:short.sqsa"), Row(ITEM_END, 0, "N/A")};
    // Three bytes cannot hold a four-byte version, so the versioned row is refused and keeps
    // version 0.
    EXPECT_EQ(Load(table, 0), "ERROR: The module file (a:short.sqsa) is shorter than its 4-byte version.\n");
    EXPECT_EQ(table[0].version, 0u);

    // Opaque files of any size are fine.
    PackageEntry opaque[] = {Row(ITEM_IF_ABSENT, 203, "b:tiny.txt"), Row(ITEM_END, 0, "N/A")};
    // The same three bytes load under a row type that reads no version.
    EXPECT_EQ(Load(opaque, 1), "");
}

std::string PackageFile(const char* name) {
    // Drops the name's prefix up to the colon: a:source.sqsa is read from
    // QSA_PACKAGE_DIR/source.sqsa. A name without a colon is used whole.
    const char* colon = std::strchr(name, ':');
    std::ifstream in(std::string(QSA_PACKAGE_DIR) + "/" + (colon ? colon + 1 : name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(EmbeddedPackage, EveryRowMapsItsOwnFileWithTheDeliveredVersions) {
    CaptureStdout();
    // The printout is shown only if loading fails; otherwise the next line ends the capture and
    // discards it.
    ASSERT_EQ(LoadPackage(), 1) << GetCapturedStdout();
    GetCapturedStdout();

    std::set<uint32_t> moduleVersions;
    int rows = 0;
    // Walks the rows until the negative type of the terminator, counting them as it goes.
    for (const PackageEntry* row = PackageManifest; row->type >= 0; ++row, ++rows) {
        SCOPED_TRACE(row->name);
        ASSERT_NE(row->data, nullptr);
        const std::string expected = PackageFile(row->name);
        ASSERT_EQ(row->size, expected.size());
        EXPECT_EQ(std::memcmp(row->data, expected.data(), row->size), 0);
        // Module rows need a nonzero version and other non-image rows need 0; the image row's
        // version is checked after the loop.
        if (row->type == ITEM_VERSIONED) {
            EXPECT_NE(row->version, 0u);
            moduleVersions.insert(row->version);
        } else if (row->type != ITEM_FIRMWARE) {
            EXPECT_EQ(row->version, 0u);
        }
    }
    EXPECT_EQ(rows, kPackageRows);
    EXPECT_EQ(PackageManifest[kPackageRows].type, ITEM_END);
    // A set built from the 15 module rows reaches size 15 only when no two versions are equal.
    EXPECT_EQ(moduleVersions.size(), 15u) << "module versions are distinct";
    EXPECT_EQ(PackageManifest[0].version, 0x10020A02u);  // 16.2.10.2
    EXPECT_STREQ(PackageManifest[1].name, "a:source.sqsa");
    EXPECT_EQ(PackageManifest[1].version, 0x0D0A1E01u);  // 13.10.30.1
}

// Reads two hex digits at the offset; std::stoi throws on text that holds none.
int HexByte(const std::string& text, std::size_t at) {
    return std::stoi(text.substr(at, 2), nullptr, 16);
}

// Checks the image the way the flash loader reads it: a plain S0 header,
// S3 records at consecutive addresses from the start of the application
// area, each with its count and checksum right, every line ended by CR LF,
// and an S7 record last. Returns the number of data bytes.
std::size_t CheckImage(const std::string& image) {
    std::size_t start = 0;
    std::size_t dataBytes = 0;
    // Records must start at the application area's base and follow each other without gaps.
    uint32_t nextAddress = 0x01004000;
    std::string line;
    while (start < image.size()) {
        const std::size_t end = image.find("\r\n", start);
        EXPECT_NE(end, std::string::npos) << "last line without CR LF";
        if (end == std::string::npos) return 0;
        line = image.substr(start, end - start);
        // Skips the CR LF, so start lands on the next line's first character.
        start = end + 2;
        EXPECT_LE(line.size(), 511u);
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
        // A record is S, a type digit and then whole byte pairs, so its length is even and at
        // least 4.
        if (line.size() < 4 || line[0] != 'S' || line.size() % 2 != 0) {
            ADD_FAILURE() << "not an S-record: " << line;
            return 0;
        }
        const int count = HexByte(line, 2);
        // The count field covers every byte pair after it: S0030000FC has 10 characters, 10 / 2 -
        // 2 = 3, matching count 03.
        EXPECT_EQ(static_cast<std::size_t>(count), line.size() / 2 - 2) << line;
        int sum = 0;
        // Sums the count, address, data and checksum bytes, whose low byte must be 0xFF: 03 + 00 +
        // 00 + FC = 0xFF for the plain header.
        for (std::size_t at = 2; at < line.size(); at += 2) sum += HexByte(line, at);
        EXPECT_EQ(sum & 0xFF, 0xFF) << "checksum: " << line;
        if (line[1] == '3') {
            EXPECT_EQ(static_cast<uint32_t>(std::stoul(line.substr(4, 8), nullptr, 16)), nextAddress);
            // The data bytes are the count less four address bytes and one checksum byte: count
            // 0x25 = 37 gives 32.
            const auto bytes = static_cast<std::size_t>(count - 5);
            nextAddress += static_cast<uint32_t>(bytes);
            dataBytes += bytes;
        }
    }
    EXPECT_EQ(image.compare(0, 12, "S0030000FC\r\n"), 0);
    // After the loop, line holds the last line read, so the S7 record must come last; an empty
    // image leaves line empty and fails here too.
    EXPECT_EQ(line.compare(0, 2, "S7"), 0);
    return dataBytes;
}

TEST(EmbeddedPackage, ImageFillsTheApplicationAreaWithWellFormedRecords) {
    // The records must cover the whole area from 0x01004000 up to 0x01100000, which is 0xFC000
    // data bytes.
    EXPECT_EQ(CheckImage(PackageFile("application.mot")), 0x01100000u - 0x01004000u);
}

// Other tasks build quick packages with the generator; what it writes must
// load like the delivered one.
TEST(PackageGenerator, WritesAQuickPackageWithTheChosenImage) {
    const std::string folder = testsupport::MakeScratchFolder("qsa_quickpkg");
    testsupport::RunSpec setup;
    setup.args = {"--out", folder, "--image-bytes", "100", "--version", "17.1.2.30"};
    const testsupport::RunResult run =
        testsupport::RunProgram(std::string(QSA_SOURCE_DIR) + "/tools/make_package.py", setup);
    ASSERT_EQ(run.exitCode, 0) << run.output;

    const std::string image = testsupport::ReadWholeFile(folder + "/application.mot");
    EXPECT_EQ(CheckImage(image), 100u);
    EXPECT_EQ(ScanImageVersion(reinterpret_cast<const uint8_t*>(image.data()),
                               static_cast<uint32_t>(image.size())),
              0x1101021Eu);
    // Starts after the image row and stops at the terminator; each of these names carries a
    // prefix, so strchr finds the colon.
    for (const PackageEntry* row = PackageManifest + 1; row->type >= 0; ++row) {
        const char* file = std::strchr(row->name, ':') + 1;
        EXPECT_EQ(testsupport::ReadWholeFile(folder + "/" + file), PackageFile(row->name)) << file;
    }
    std::filesystem::remove_all(folder);
}

// The sample image packs the generator's stand-in binary in records of 32
// bytes; objcopy through tools/make_image.py must come to the same bytes,
// line ends, header and end record included.
TEST(PackageGenerator, ToolchainImageOfTheSampleBinaryIsTheSampleImage) {
    const std::string folder = testsupport::MakeScratchFolder("qsa_sample_binary");
    testsupport::RunSpec firmware;
    firmware.args = {"--out", folder + "/firmware.bin"};
    const testsupport::RunResult made =
        testsupport::RunProgram(std::string(QSA_SOURCE_DIR) + "/tools/make_firmware.py", firmware);
    ASSERT_EQ(made.exitCode, 0) << made.output;
    testsupport::RunSpec pack;
    pack.args = {folder + "/firmware.bin", "--version", "16.2.10.2", "--record-bytes", "32",
                 "--out", folder + "/application.mot"};
    const testsupport::RunResult packed =
        testsupport::RunProgram(std::string(QSA_SOURCE_DIR) + "/tools/make_image.py", pack);
    ASSERT_EQ(packed.exitCode, 0) << packed.output;
    // EXPECT_TRUE on the comparison reports a mismatch without printing both whole images.
    EXPECT_TRUE(testsupport::ReadWholeFile(folder + "/application.mot") ==
                testsupport::ReadWholeFile(std::string(QSA_SOURCE_DIR) + "/resources/application.mot"));

    // A binary is never packed under a version it does not carry.
    pack.args[2] = "16.2.10.3";
    const testsupport::RunResult refused =
        testsupport::RunProgram(std::string(QSA_SOURCE_DIR) + "/tools/make_image.py", pack);
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_NE(refused.output.find("carries version 16.2.10.2 in its second word, not 16.2.10.3"), std::string::npos)
        << refused.output;
    std::filesystem::remove_all(folder);
}

}  // namespace
