// The package files as "BINFILE" resources of the program's own module. The
// handles the loader keeps are the Win32 ones, passed through unchanged.
#include "platform/resources.h"

#include <windows.h>

namespace platform {
namespace {

constexpr const char* kBinFileType = "BINFILE";

HMODULE OwnModule() { return GetModuleHandleA(nullptr); }

HRSRC AsResource(ResourceHandle resource) {
    return static_cast<HRSRC>(const_cast<void*>(resource));
}

}  // namespace

ResourceHandle FindBinFile(uint16_t id) {
    return FindResourceA(OwnModule(), MAKEINTRESOURCEA(id), kBinFileType);
}

uint32_t SizeofBinFile(ResourceHandle resource) {
    if (resource == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return SizeofResource(OwnModule(), AsResource(resource));
}

const void* LoadBinFile(ResourceHandle resource) {
    if (resource == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return LoadResource(OwnModule(), AsResource(resource));
}

const uint8_t* LockBinFile(const void* loaded) {
    if (loaded == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return static_cast<const uint8_t*>(LockResource(const_cast<void*>(loaded)));
}

uint32_t LastErrorCode() { return GetLastError(); }

}  // namespace platform
