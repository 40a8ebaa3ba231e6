// The "BINFILE" resource calls over the package store assembled into the
// program image. The calls mirror the Windows ones step by step, so the
// loader's four failure points exist here too; the error codes are errno
// values.
#include <cerrno>

#include "platform/posix/binfile_store.h"
#include "platform/resources.h"

// Weak, so a program that carries no package still links and simply finds
// no files.
// NOLINTNEXTLINE(readability-redundant-declaration): this declaration adds the weak attribute.
extern "C" const platform::BinFileEntry qsa_binfile_table[] __attribute__((weak));

namespace platform {

namespace {

const BinFileEntry* activeStore = nullptr;
bool storeChosen = false;
uint32_t lastErrorCode = 0;

const BinFileEntry* Store() {
    if (!storeChosen) {
        activeStore = qsa_binfile_table;
        storeChosen = true;
    }
    return activeStore;
}

template <typename T>
T Fail(uint32_t code, T result) {
    lastErrorCode = code;
    return result;
}

const BinFileEntry* AsEntry(const void* handle) { return static_cast<const BinFileEntry*>(handle); }

}  // namespace

const BinFileEntry* UseBinFileStore(const BinFileEntry* table) {
    const BinFileEntry* previous = Store();
    activeStore = table;
    return previous;
}

ResourceHandle FindBinFile(uint16_t id) {
    const BinFileEntry* entry = Store();
    for (; entry != nullptr && entry->id != 0; ++entry) {
        if (entry->id == id) {
            lastErrorCode = 0;
            return entry;
        }
    }
    return Fail<ResourceHandle>(ENOENT, nullptr);
}

uint32_t SizeofBinFile(ResourceHandle resource) {
    const BinFileEntry* entry = AsEntry(resource);
    if (entry == nullptr || entry->begin == nullptr || entry->end < entry->begin) {
        return Fail<uint32_t>(EINVAL, 0);
    }
    const auto size = static_cast<std::size_t>(entry->end - entry->begin);
    if (size > UINT32_MAX) return Fail<uint32_t>(EFBIG, 0);
    if (size == 0) return Fail<uint32_t>(ENODATA, 0);
    lastErrorCode = 0;
    return static_cast<uint32_t>(size);
}

const void* LoadBinFile(ResourceHandle resource) {
    if (resource == nullptr) return Fail<const void*>(EINVAL, nullptr);
    lastErrorCode = 0;
    return resource;
}

const uint8_t* LockBinFile(const void* loaded) {
    const BinFileEntry* entry = AsEntry(loaded);
    if (entry == nullptr || entry->begin == nullptr) return Fail<const uint8_t*>(EINVAL, nullptr);
    lastErrorCode = 0;
    return entry->begin;
}

uint32_t LastErrorCode() { return lastErrorCode; }

}  // namespace platform
