#pragma once
// What an instrument must hold after a complete update, worked out from the
// package's source files (not from the updater's embedded copy), and the
// checks of an instrument's saved state against it.
#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

struct ExpectedFile {
    std::string drive;  // "a" or "b"
    std::string name;   // without the drive prefix
    std::string bytes;
};

// A run of consecutive flash bytes, end excluded.
struct FlashRange {
    uint32_t begin = 0;
    uint32_t end = 0;
};

struct ExpectedImage {
    std::vector<FlashRange> ranges;  // merged, ascending
    std::vector<std::pair<uint32_t, std::string>> records;  // address, data
};

// The files of manifest rows 1 onward, read from QSA_PACKAGE_DIR.
const std::vector<ExpectedFile>& PackageFiles();
// The S3 data records of QSA_PACKAGE_DIR/application.mot.
const ExpectedImage& PackageImage();
// "V13.10.30.1" style text of a module file's 4-byte version header.
std::string ModuleVersionText(const ExpectedFile& file);
bool IsModule(const ExpectedFile& file);

// The saved folder of a qsasim run (its --save DIR). Each check adds gtest
// failures naming what differs, so one call reports every difference.
void ExpectFlashHoldsImage(const std::string& saveDir);
void ExpectFlashUntouched(const std::string& saveDir);
void ExpectDrivesHoldPackage(const std::string& saveDir);
void ExpectDriveEmpty(const std::string& saveDir, const std::string& drive);
// The bytes of optmem.bin as hex, e.g. "10020A02".
std::string OptMemHex(const std::string& saveDir);
// The values of updatestate.txt, in the order the instrument received them.
std::vector<std::string> UpdateStates(const std::string& saveDir);
// requests.txt, one request a line ("PING len=0", "FILE_SIZE len=14 name=...").
std::vector<std::string> Requests(const std::string& saveDir);
// Requests whose line starts with the command name followed by a blank.
int CountRequests(const std::vector<std::string>& requests, const std::string& command);
// Index of the first / last request of the command, or -1.
int FirstRequest(const std::vector<std::string>& requests, const std::string& command);
int LastRequest(const std::vector<std::string>& requests, const std::string& command);

}  // namespace e2e
