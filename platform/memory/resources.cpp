// The package store as files handed over at run time, each in a heap block
// of exactly its size.
#include "platform/resources.h"

#include <cstring>
#include <map>
#include <memory>

#include "platform/memory/internal.h"
#include "platform/memory/memory_platform.h"

namespace platform {
namespace {

// The Windows codes the real calls leave behind.
constexpr uint32_t kErrorNone = 0;
constexpr uint32_t kErrorResourceTypeNotFound = 1813;

struct BinFile {
    std::unique_ptr<uint8_t[]> bytes;
    uint32_t size = 0;
};
std::map<uint16_t, BinFile> files;
uint32_t lastError = kErrorNone;

}  // namespace

namespace memory {

void ResetStore() {
    files.clear();
    lastError = kErrorNone;
}

void AddBinFile(uint16_t id, const uint8_t* data, uint32_t size) {
    BinFile file;
    file.bytes.reset(new uint8_t[size]);
    if (size > 0) std::memcpy(file.bytes.get(), data, size);
    file.size = size;
    files[id] = std::move(file);
}

}  // namespace memory

ResourceHandle FindBinFile(uint16_t id) {
    auto found = files.find(id);
    if (found == files.end()) {
        lastError = kErrorResourceTypeNotFound;
        return nullptr;
    }
    return &found->second;
}

uint32_t SizeofBinFile(ResourceHandle resource) {
    return resource == nullptr ? 0 : static_cast<const BinFile*>(resource)->size;
}

const void* LoadBinFile(ResourceHandle resource) { return resource; }

const uint8_t* LockBinFile(const void* loaded) {
    return loaded == nullptr ? nullptr : static_cast<const BinFile*>(loaded)->bytes.get();
}

uint32_t LastErrorCode() { return lastError; }

}  // namespace platform
