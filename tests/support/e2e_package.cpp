/*
 * Works out what the instrument should hold from the package sources and compares a simulator's
 * saved folder with it. PackageImage decodes the S3 records of application.mot into records and
 * merged ranges; PackageFiles reads the files named by the manifest rows; both are loaded on first
 * use and kept. The Expect functions read flash-ranges.txt, flash.bin and the drive folders a and
 * b from the saved folder and report each difference as a gtest failure. Requests and UpdateStates
 * split saved text files into lines, and the request helpers find commands by their leading name.
 */
#include "tests/support/e2e_package.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>

#include "package/manifest.h"
#include "tests/support/run_process.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Byte 0 of flash.bin is at this address, so a record's offset there is its address minus this.
constexpr uint32_t kFlashBase = 0x01000000u;
constexpr size_t kVersionHeaderSize = 4;
constexpr size_t kS3AddressBytes = 4;
constexpr size_t kChecksumBytes = 1;

int HexByte(const std::string& line, size_t at) {
    // Returns the two hex digits at position at as 0 to 255, or -1 when the line is too short or
    // they are not hex.
    if (at + 2 > line.size()) return -1;
    unsigned value = 0;
    if (std::sscanf(line.substr(at, 2).c_str(), "%2x", &value) != 1) return -1;
    return static_cast<int>(value);
}

// One S3 line: its address and data bytes; false for any other line.
bool DecodeS3(const std::string& line, uint32_t* address, std::string* data) {
    // An S3 line is "S3", a count byte, four address bytes, the data and one checksum byte, all as
    // hex pairs; the checksum is not checked.
    if (line.rfind("S3", 0) != 0) return false;
    const int count = HexByte(line, 2);
    // The count covers address, data and checksum, so fewer than 5 cannot be a record.
    if (count < static_cast<int>(kS3AddressBytes + kChecksumBytes)) return false;
    uint32_t a = 0;
    // The address is big-endian in characters 4 to 11.
    for (size_t i = 0; i < kS3AddressBytes; ++i) a = (a << 8) | static_cast<uint32_t>(HexByte(line, 4 + 2 * i));
    data->clear();
    // For a count of 0x15 (21) this gives 21 - 4 - 1 = 16 data bytes in characters 12 to 43.
    const size_t dataBytes = static_cast<size_t>(count) - kS3AddressBytes - kChecksumBytes;
    for (size_t i = 0; i < dataBytes; ++i) {
        const int b = HexByte(line, 12 + 2 * i);
        if (b < 0) return false;
        data->push_back(static_cast<char>(b));
    }
    *address = a;
    return true;
}

ExpectedImage LoadImage() {
    ExpectedImage image;
    std::istringstream text(testsupport::ReadWholeFile(QSA_PACKAGE_DIR "/application.mot"));
    std::string line;
    while (std::getline(text, line)) {
        // Drops the CR of CR LF line ends, which getline leaves in place.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        uint32_t address = 0;
        std::string data;
        if (!DecodeS3(line, &address, &data)) continue;
        image.records.emplace_back(address, data);
        const uint32_t end = address + static_cast<uint32_t>(data.size());
        // A record is merged only into the range just before it: a record at 0x1000 with 16 bytes
        // ends at 0x1010, one at 0x1010 extends that range, one at 0x1020 starts a new one; ranges
        // are not sorted here.
        if (!image.ranges.empty() && image.ranges.back().end == address) {
            image.ranges.back().end = end;
        } else {
            image.ranges.push_back({address, end});
        }
    }
    return image;
}

std::vector<ExpectedFile> LoadFiles() {
    std::vector<ExpectedFile> files;
    // Row 0 is skipped, and a negative type ends the table.
    for (int row = 1; PackageManifest[row].type >= 0; ++row) {
        const std::string full = PackageManifest[row].name;
        ExpectedFile file;
        file.drive = full.substr(0, 1);
        // "a:x" gives drive "a" and name "x": the drive letter and the character after it are cut
        // off.
        file.name = full.substr(2);
        file.bytes = testsupport::ReadWholeFile(std::string(QSA_PACKAGE_DIR) + "/" + file.name);
        files.push_back(file);
    }
    return files;
}

// "programmed 01004000 01100000" lines of flash-ranges.txt.
std::vector<FlashRange> ProgrammedRanges(const std::string& saveDir) {
    std::vector<FlashRange> ranges;
    std::istringstream text(testsupport::ReadWholeFile(saveDir + "/flash-ranges.txt"));
    std::string kind;
    std::string begin;
    std::string end;
    // Reads whitespace-separated triples and stops at the first that is incomplete.
    while (text >> kind >> begin >> end) {
        if (kind != "programmed") continue;
        // Parsed as hex, so "01004000" is 0x01004000.
        ranges.push_back({static_cast<uint32_t>(std::stoul(begin, nullptr, 16)),
                          static_cast<uint32_t>(std::stoul(end, nullptr, 16))});
    }
    return ranges;
}

// Ranges are compared as text so a failed EXPECT_EQ prints both lists readably.
std::string RangesText(const std::vector<FlashRange>& ranges) {
    std::string text;
    char item[32];
    for (const FlashRange& r : ranges) {
        std::snprintf(item, sizeof item, "[%08X,%08X) ", r.begin, r.end);
        text += item;
    }
    return text;
}

std::set<std::string> FilesIn(const std::string& folder) {
    std::set<std::string> names;
    std::error_code ec;
    // The error_code form makes a missing folder give an empty set instead of throwing.
    for (const auto& entry : fs::directory_iterator(folder, ec)) names.insert(entry.path().filename().string());
    return names;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

bool IsRequestOf(const std::string& line, const std::string& command) {
    // The blank after the name keeps "FILE" from matching a "FILE_SIZE len=14" line.
    return line.rfind(command + " ", 0) == 0;
}

}  // namespace

const std::vector<ExpectedFile>& PackageFiles() {
    // A function-local static: read once, on the first call, with initialisation thread-safe.
    static const std::vector<ExpectedFile> files = LoadFiles();
    return files;
}

const ExpectedImage& PackageImage() {
    static const ExpectedImage image = LoadImage();
    return image;
}

bool IsModule(const ExpectedFile& file) {
    // Longer than 5 characters, so a name that is only ".sqsa" does not count.
    return file.name.size() > 5 && file.name.compare(file.name.size() - 5, 5, ".sqsa") == 0;
}

std::string ModuleVersionText(const ExpectedFile& file) {
    // A file shorter than the 4-byte header yields "?".
    if (file.bytes.size() < kVersionHeaderSize) return "?";
    const auto* b = reinterpret_cast<const unsigned char*>(file.bytes.data());
    char text[32];
    std::snprintf(text, sizeof text, "V%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return text;
}

void ExpectFlashHoldsImage(const std::string& saveDir) {
    const ExpectedImage& image = PackageImage();
    // ASSERT leaves only this function when the image has no records.
    ASSERT_FALSE(image.records.empty()) << "no S3 records in the package image";
    EXPECT_EQ(RangesText(ProgrammedRanges(saveDir)), RangesText(image.ranges))
        << "programmed flash differs from the image's records";
    const std::string flash = testsupport::ReadWholeFile(saveDir + "/flash.bin");
    int wrong = 0;
    for (const auto& [address, data] : image.records) {
        const size_t at = address - kFlashBase;
        // A flash file too short for the record counts as a difference instead of being compared
        // past its end.
        if (at + data.size() > flash.size() || flash.compare(at, data.size(), data) != 0) {
            // Only the first three differing records are named; the count below includes all of
            // them.
            if (++wrong <= 3) ADD_FAILURE() << "flash bytes differ in the record at " << std::hex << address;
        }
    }
    EXPECT_EQ(wrong, 0) << "records whose bytes differ in flash";
}

void ExpectFlashUntouched(const std::string& saveDir) {
    EXPECT_EQ(testsupport::ReadWholeFile(saveDir + "/flash-ranges.txt"), "")
        << "flash was erased or programmed";
}

void ExpectDrivesHoldPackage(const std::string& saveDir) {
    // Set equality reports both missing and extra files on each drive.
    for (const std::string drive : {"a", "b"}) {
        std::set<std::string> wanted;
        for (const ExpectedFile& f : PackageFiles())
            if (f.drive == drive) wanted.insert(f.name);
        EXPECT_EQ(FilesIn(saveDir + "/" + drive), wanted) << "files on drive " << drive;
    }
    for (const ExpectedFile& f : PackageFiles()) {
        const std::string path = saveDir + "/" + f.drive + "/" + f.name;
        // A missing file already failed the set comparison above.
        if (!testsupport::FileExists(path)) continue;  // reported above
        EXPECT_TRUE(testsupport::ReadWholeFile(path) == f.bytes) << f.drive << ":" << f.name << " differs";
    }
}

void ExpectDriveEmpty(const std::string& saveDir, const std::string& drive) {
    EXPECT_TRUE(FilesIn(saveDir + "/" + drive).empty()) << "drive " << drive << " holds files";
}

std::string OptMemHex(const std::string& saveDir) {
    std::string text;
    char item[4];
    for (char c : testsupport::ReadWholeFile(saveDir + "/optmem.bin")) {
        // Two uppercase digits per byte; item holds them plus the terminator.
        std::snprintf(item, sizeof item, "%02X", static_cast<unsigned char>(c));
        text += item;
    }
    return text;
}

std::vector<std::string> UpdateStates(const std::string& saveDir) {
    return Lines(testsupport::ReadWholeFile(saveDir + "/updatestate.txt"));
}

std::vector<std::string> Requests(const std::string& saveDir) {
    return Lines(testsupport::ReadWholeFile(saveDir + "/requests.txt"));
}

int CountRequests(const std::vector<std::string>& requests, const std::string& command) {
    return static_cast<int>(std::count_if(requests.begin(), requests.end(),
                                          [&](const std::string& line) { return IsRequestOf(line, command); }));
}

int FirstRequest(const std::vector<std::string>& requests, const std::string& command) {
    for (size_t i = 0; i < requests.size(); ++i)
        if (IsRequestOf(requests[i], command)) return static_cast<int>(i);
    return -1;
}

int LastRequest(const std::vector<std::string>& requests, const std::string& command) {
    // Counts down from the size and tests i - 1, so the unsigned index never goes below zero.
    for (size_t i = requests.size(); i > 0; --i)
        if (IsRequestOf(requests[i - 1], command)) return static_cast<int>(i - 1);
    return -1;
}

}  // namespace e2e
