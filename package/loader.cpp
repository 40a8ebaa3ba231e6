// Maps every package file out of the program image and reads its version.
//
// The files are used in place: the rows point into the read-only store of
// the executable, nothing is copied and nothing is released. The messages
// go to the console only; start-up logs its own summary when loading fails.
#include "report/console.h"
#include "package/image_check.h"
#include "package/manifest.h"
#include "package/package_version.h"

namespace {

constexpr uint32_t kModuleVersionBytes = 4;

uint32_t ModuleVersion(const uint8_t* data) {
    return (static_cast<uint32_t>(data[0]) << 24) | (static_cast<uint32_t>(data[1]) << 16) |
           (static_cast<uint32_t>(data[2]) << 8) | static_cast<uint32_t>(data[3]);
}

// The loader's messages, one per step of mapping a file; each carries the
// platform's error code and the row's name.
constexpr const char* kNotFound = "ERROR %d: Firmware file (%s) not found.\n";
constexpr const char* kEmpty = "ERROR %d: The firmware file (%s) is empty.\n";
constexpr const char* kNotLoaded = "ERROR %d: Failed to load firmware file (%s).\n";
constexpr const char* kNotMapped = "ERROR %d: Failed to access firmware buffer (%s).\n";

int Refuse(const PackageEntry& row, const char* message) {
    ConsolePrint(message, static_cast<int>(platform::LastErrorCode()), row.name);
    return 0;
}

// The whole image is walked as the programming will walk it, so that a
// damaged line deep in it stops the run here rather than after the erase
// has wiped the instrument's application.
int CheckImage(PackageEntry& row) {
    ImageVerdict verdict;
    const int accepted = CheckFirmwareImage(row.data, row.size, kPackageVersion, verdict);
    row.version = verdict.version;
    if (accepted) return 1;
    if (verdict.line > 0) {
        ConsolePrint("ERROR: The firmware image (%s) is refused at line %u: %s.\n", row.name,
                     static_cast<unsigned>(verdict.line), verdict.reason);
    } else {
        ConsolePrint("ERROR: The firmware image (%s) is refused: %s.\n", row.name, verdict.reason);
    }
    return 0;
}

// Fills one row; 0 after printing why it cannot be used.
int LoadRow(PackageEntry& row) {
    row.resourceHandle = platform::FindBinFile(row.resourceId);
    if (row.resourceHandle == nullptr) return Refuse(row, kNotFound);
    row.size = platform::SizeofBinFile(row.resourceHandle);
    if (row.size == 0) return Refuse(row, kEmpty);
    row.loadedResource = platform::LoadBinFile(row.resourceHandle);
    if (row.loadedResource == nullptr) return Refuse(row, kNotLoaded);
    row.data = platform::LockBinFile(row.loadedResource);
    if (row.data == nullptr) return Refuse(row, kNotMapped);
    if (row.type == ITEM_FIRMWARE) {
        return CheckImage(row);
    }
    if (row.type == ITEM_VERSIONED) {
        // A module too short for its version header would have its version
        // read from bytes that are not part of it; refuse the package.
        if (row.size < kModuleVersionBytes) {
            ConsolePrint("ERROR: The module file (%s) is shorter than its %u-byte version.\n",
                         row.name, static_cast<unsigned>(kModuleVersionBytes));
            return 0;
        }
        row.version = ModuleVersion(row.data);
    }
    return 1;
}

}  // namespace

int LoadPackageTable(PackageEntry* table) {
    if (table == nullptr) return 0;
    for (PackageEntry* row = table; row->type >= 0; ++row) {
        if (!LoadRow(*row)) return 0;
    }
    return 1;
}

int LoadPackage() { return LoadPackageTable(PackageManifest); }
