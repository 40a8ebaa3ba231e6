// The firmware image is checked whole before anything is sent: by the loader
// at start-up and by the build's checker program, with the same verdicts.
// One table of damaged images drives both; a fault deep in the image must be
// named by its line, and an image the programming would accept must pass.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ops/srec.h"
#include "package/image_check.h"
#include "package/manifest.h"
#include "package/package_version.h"
#include "platform/posix/binfile_store.h"
#include "tests/ops/srec_lines.h"
#include "tests/support/run_process.h"
#include "tests/support/scratch_folder.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

constexpr uint16_t kImageId = 102;
constexpr uint32_t kAppStart = 0x01004000;

std::vector<uint8_t> VersionRecordData(uint32_t version) {
    return {0, 0, 0, 0, static_cast<uint8_t>(version >> 24), static_cast<uint8_t>(version >> 16),
            static_cast<uint8_t>(version >> 8), static_cast<uint8_t>(version), 0x11, 0x22};
}

// A sound image of seven lines: plain header, the record with the version,
// four data records, the end record.
std::vector<std::string> SoundLines(uint32_t version = kPackageVersion) {
    return {"S0030000FC",
            S3Line(kAppStart, VersionRecordData(version)),
            S3Line(kAppStart + 0x10, {0x01, 0x02, 0x03, 0x04}),
            S3Line(kAppStart + 0x20, {0xA5, 0x5A}),
            S3Line(kAppStart + 0x30, {0xFF}),
            S3Line(kAppStart + 0x40, {0x10, 0x20, 0x30}),
            "S70501004000B9"};
}

std::string Joined(const std::vector<std::string>& lines, const std::string& ending = "\r\n") {
    std::string text;
    for (const std::string& line : lines) text += line + ending;
    return text;
}

std::string WithLine(int number, const std::string& line) {
    std::vector<std::string> lines = SoundLines();
    lines[static_cast<size_t>(number - 1)] = line;
    return Joined(lines);
}

std::string VersionText(uint32_t version) {
    char text[16];
    FormatVersionText(version, text, sizeof text);
    return text;
}

struct DamagedImage {
    const char* what;
    std::string image;
    uint32_t line;  // 0: the image as a whole
    std::string reason;
};

std::vector<DamagedImage> DamagedImages() {
    const std::string record4 = SoundLines()[3];
    std::string badChecksum = SoundLines()[4];
    badChecksum.back() = badChecksum.back() == '0' ? '1' : '0';
    // Lower case, yet its checksum holds by the instrument's digit rule: the
    // records would be programmed with other bytes than the image means.
    const std::string lowerCase = "S31701004010a5aca3aaa1a8afa6ada4aba2a9a0a7aea5acce";
    const std::vector<uint8_t> tooLong(kSrecMaxData, 0x5A);
    std::vector<uint8_t> tooLongWithVersion = VersionRecordData(kPackageVersion);
    tooLongWithVersion.resize(kSrecMaxData, 0x5A);
    const std::string sound = Joined(SoundLines());
    return {
        {"wrong checksum deep in the image", WithLine(5, badChecksum), 5, "the record's checksum is wrong"},
        {"lower-case digits", WithLine(4, lowerCase), 4,
         "the record holds a character that is not an upper-case hexadecimal digit"},
        {"lines ended by LF alone", Joined(SoundLines(), "\n"), 1, "the line is not ended by CR LF"},
        {"a blank after the checksum", WithLine(4, record4 + " "), 4, "characters follow the record's checksum"},
        {"an extra empty last line", sound + "\r\n", 8, "the line is empty"},
        {"a last line without its CR LF", sound.substr(0, sound.size() - 2), 7,
         "the image ends before the line's CR LF"},
        {"a line longer than any record", WithLine(6, "S0" + std::string(600, '0')), 6,
         "the line is longer than 514 characters"},
        {"no S3 record at all", Joined({"S0030000FC", "S70501004000B9"}), 0,
         "the image holds no S3 record, so nothing would be programmed"},
        {"records of 250 data bytes: the first one carries no version",
         Joined({"S0030000FC", S3Line(kAppStart, tooLongWithVersion), S3Line(kAppStart + 250, tooLong)}), 2,
         "the first S3 record's line is longer than 511 characters, so the image carries no version "
         "(records of at most 248 data bytes fit)"},
        {"a zero version word", Joined(SoundLines(0)), 0,
         "the image carries version 0: no S0 record tagged QSAt before the first S3 record, and no version in "
         "the first S3 record's second data word"},
        {"another version than the package's", Joined(SoundLines(kPackageVersion + 1)), 0,
         "the image carries version " + VersionText(kPackageVersion + 1) + ", not the package version " +
             VersionText(kPackageVersion)},
    };
}

// The loader's verdict on one image, through the real resource calls over
// a store that holds only the image.
class LoaderCheck : public testing::Test {
protected:
    void TearDown() override {
        if (previous_ != nullptr) platform::UseBinFileStore(previous_);
    }

    std::string Load(const std::string& image, int expectedResult) {
        bytes_ = image;
        const auto* begin = reinterpret_cast<const uint8_t*>(bytes_.data());
        store_[0] = {kImageId, begin, begin + bytes_.size()};
        store_[1] = {0, nullptr, nullptr};
        const platform::BinFileEntry* before = platform::UseBinFileStore(store_);
        if (previous_ == nullptr) previous_ = before;
        table_[0] = PackageEntry{};
        table_[0].type = ITEM_FIRMWARE;
        table_[0].resourceId = kImageId;
        std::snprintf(table_[0].name, sizeof table_[0].name, "application.mot");
        table_[1] = PackageEntry{};
        table_[1].type = ITEM_END;
        CaptureStdout();
        EXPECT_EQ(LoadPackageTable(table_), expectedResult);
        return GetCapturedStdout();
    }

    PackageEntry table_[2] = {};

private:
    std::string bytes_;
    platform::BinFileEntry store_[2] = {};
    const platform::BinFileEntry* previous_ = nullptr;
};

TEST_F(LoaderCheck, SoundImagesLoadWithTheirVersion) {
    std::vector<std::string> longestRecords = SoundLines();
    std::vector<uint8_t> longest = VersionRecordData(kPackageVersion);
    longest.resize(kSrecMaxData - 2, 0x5A);
    longestRecords[1] = S3Line(kAppStart, longest);
    ASSERT_EQ(longestRecords[1].size(), 510u);
    const struct {
        const char* what;
        std::string image;
    } cases[] = {
        {"the seven-line image", Joined(SoundLines())},
        {"records of 248 data bytes, the longest that fit the line limit", Joined(longestRecords)},
        // Only S3 records are decoded; other lines pass unread, as in the
        // programming.
        {"an S0 header with a wrong checksum", WithLine(1, "S00600004844521C")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Load(c.image, 1), "");
        EXPECT_EQ(table_[0].version, kPackageVersion);
    }
}

TEST_F(LoaderCheck, DamagedImagesAreRefusedWithTheLineAndTheReason) {
    for (const DamagedImage& c : DamagedImages()) {
        SCOPED_TRACE(c.what);
        const std::string where = c.line > 0 ? " at line " + std::to_string(c.line) : std::string();
        EXPECT_EQ(Load(c.image, 0), "ERROR: The firmware image (application.mot) is refused" + where + ": " +
                                        c.reason + ".\n");
    }
}

// The build's checker program over the same table, as the build runs it.
class BuildCheck : public testing::Test {
protected:
    void SetUp() override { folder_ = testsupport::MakeScratchFolder("qsa_image_check"); }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    testsupport::RunResult Check(const std::string& image, const std::string& version) {
        const std::string path = ImagePath();
        std::ofstream(path, std::ios::binary) << image;
        testsupport::RunSpec setup;
        setup.args = {"--version", version, path};
        return testsupport::RunProgram(QSA_BUILD_DIR "/qsa_image_check", setup);
    }
    std::string ImagePath() const { return folder_ + "/application.mot"; }

private:
    std::string folder_;
};

TEST_F(BuildCheck, RefusesWhatTheLoaderRefusesNamingFileLineAndReason) {
    for (const DamagedImage& c : DamagedImages()) {
        SCOPED_TRACE(c.what);
        const testsupport::RunResult run = Check(c.image, VersionText(kPackageVersion));
        EXPECT_EQ(run.exitCode, 1);
        const std::string where = c.line > 0 ? ":" + std::to_string(c.line) : std::string();
        EXPECT_EQ(run.output, ImagePath() + where + ": the firmware image is refused: " + c.reason + "\n");
    }
}

TEST_F(BuildCheck, PassesASoundImageOnlyUnderItsOwnVersion) {
    const std::string image = Joined(SoundLines());
    const testsupport::RunResult run = Check(image, VersionText(kPackageVersion));
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("5 S3 records, version " + VersionText(kPackageVersion)), std::string::npos)
        << run.output;

    const testsupport::RunResult other = Check(image, "16.2.10.99");
    EXPECT_EQ(other.exitCode, 1);
    EXPECT_NE(other.output.find("not the package version 16.2.10.99"), std::string::npos) << other.output;
    EXPECT_EQ(Check(image, "16.2.10").exitCode, 2);
}

// The version comes from the build setting; anything but four parts of
// plain digits up to 255 is a usage error, never a version that wraps round
// (2^32 + 16 read as 16) or one read past a sign or blank.
TEST_F(BuildCheck, RefusesAVersionThatIsNotFourPlainPartsUpTo255) {
    const std::string image = Joined(SoundLines());
    for (const char* version : {"4294967312.2.10.2", "16.2.10.4294967298", "+16.2.10.2", "16. 2.10.2",
                                "16.2.10.256", "16.2.10.2.", "16..10.2", ""}) {
        SCOPED_TRACE(version);
        const testsupport::RunResult run = Check(image, version);
        EXPECT_EQ(run.exitCode, 2) << run.output;
    }
}

// The build itself runs the check: a package folder whose image the loader
// would refuse stops the build before the package is built in.
TEST(PackageBuild, StopsOnARefusedImageNamingFileLineAndReason) {
    const std::string root = testsupport::MakeScratchFolder("qsa_refused_package");
    const std::string package = root + "/package";
    std::filesystem::copy(QSA_PACKAGE_DIR, package);
    std::string image = testsupport::ReadWholeFile(package + "/application.mot");
    // Line 20000 of the sample image: spoil its checksum.
    size_t at = 0;
    for (int line = 1; line < 20000; ++line) at = image.find("\r\n", at) + 2;
    const size_t end = image.find("\r\n", at);
    image[end - 1] = image[end - 1] == '0' ? '1' : '0';
    std::ofstream(package + "/application.mot", std::ios::binary | std::ios::trunc) << image;

    testsupport::RunSpec configure;
    configure.args = {"-S", QSA_SOURCE_DIR, "-B", root + "/build", "-DQSA_TESTS=OFF",
                      "-DQSA_PACKAGE_DIR=" + package};
    configure.timeoutSeconds = 300;
    const testsupport::RunResult configured = testsupport::RunProgram(QSA_CMAKE_COMMAND, configure);
    ASSERT_EQ(configured.exitCode, 0) << configured.output;

    testsupport::RunSpec build;
    build.args = {"--build", root + "/build", "--target", "qsa_package_data"};
    build.timeoutSeconds = 600;
    const testsupport::RunResult built = testsupport::RunProgram(QSA_CMAKE_COMMAND, build);
    EXPECT_NE(built.exitCode, 0);
    EXPECT_NE(built.output.find(package + "/application.mot:20000: the firmware image is refused: the record's "
                                          "checksum is wrong"),
              std::string::npos)
        << built.output;
    EXPECT_FALSE(std::filesystem::exists(root + "/build/package/qsa_package_data.image-checked"));
    if (!HasFailure()) std::filesystem::remove_all(root);
}

}  // namespace
