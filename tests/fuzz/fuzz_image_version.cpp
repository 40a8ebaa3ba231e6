// The package's versions: ScanImageVersion on an arbitrary image and the
// module version read, through LoadPackageTable over an in-memory store.
//
// Each file lies in an allocation of exactly its size, so reading past its
// end is caught. Beyond that: the version the scan finds is decided by a
// line and its CR LF, so bytes after the image cannot change a version once
// found; a module's version is its first four bytes, most significant
// first; and an empty file or a module too short for its version is never
// loaded as if it were sound.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <memory>
#include <string>

#include "package/manifest.h"
#include "platform/memory/memory_platform.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr std::size_t kLongestImage = 4096;
constexpr std::size_t kLongestModule = 16;
constexpr uint16_t kImageId = 102;
constexpr uint16_t kModuleId = 104;
constexpr uint16_t kPlainFileId = 112;
constexpr uint32_t kModuleVersionBytes = 4;

// The bytes in a heap block of exactly their size.
std::unique_ptr<uint8_t[]> ExactCopy(const std::string& bytes) {
    std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size()]);
    if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
    return copy;
}

uint32_t ScanExactly(const std::string& bytes) {
    auto copy = ExactCopy(bytes);
    return ScanImageVersion(copy.get(), static_cast<uint32_t>(bytes.size()));
}

PackageEntry Row(int32_t type, uint16_t id, const char* name) {
    PackageEntry row = {};
    row.type = type;
    row.resourceId = id;
    std::snprintf(row.name, sizeof row.name, "%s", name);
    return row;
}

uint32_t BigEndianWord(const std::string& bytes) {
    uint32_t word = 0;
    for (uint32_t i = 0; i < kModuleVersionBytes; ++i) word = (word << 8) | static_cast<uint8_t>(bytes[i]);
    return word;
}

void CheckTableLoad(const std::string& image, const std::string& module, const std::string& plain,
                    uint32_t imageVersion) {
    platform::memory::Reset();
    auto add = [](uint16_t id, const std::string& bytes) {
        platform::memory::AddBinFile(id, reinterpret_cast<const uint8_t*>(bytes.data()),
                                     static_cast<uint32_t>(bytes.size()));
    };
    add(kImageId, image);
    add(kModuleId, module);
    add(kPlainFileId, plain);
    PackageEntry table[] = {Row(ITEM_FIRMWARE, kImageId, "application.mot"),
                            Row(ITEM_VERSIONED, kModuleId, "a:source.sqsa"),
                            Row(ITEM_IF_ABSENT, kPlainFileId, "b:drop_loss.txt"), Row(ITEM_END, 0, "N/A")};
    const int loaded = LoadPackageTable(table);
    fuzz::Require(loaded == 0 || loaded == 1, "LoadPackageTable returns 1 or 0");
    if (image.empty() || module.empty() || plain.empty()) {
        fuzz::Require(loaded == 0, "an empty file is not loaded");
    }
    if (loaded == 0) return;
    fuzz::Require(table[0].size == image.size() && table[1].size == module.size() && table[2].size == plain.size(),
                  "every row records its file's size");
    fuzz::Require(table[0].version == imageVersion, "the image row carries the scanned version");
    fuzz::Require(module.size() >= kModuleVersionBytes, "a module shorter than its version is refused");
    fuzz::Require(table[1].version == BigEndianWord(module), "a module's version is its first four bytes");
    fuzz::Require(table[2].version == 0, "a plain file has no version");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string image = in.ConsumeRandomLengthString(kLongestImage);
    const std::string module = in.ConsumeRandomLengthString(kLongestModule);
    const std::string suffix = in.ConsumeRemainingBytesAsString();

    const uint32_t version = ScanExactly(image);
    if (version != 0) {
        fuzz::Require(ScanExactly(image + suffix) == version, "bytes after the deciding line change nothing");
    }
    CheckTableLoad(image, module, suffix, version);
    return 0;
}
