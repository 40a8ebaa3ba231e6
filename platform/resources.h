#pragma once
// The read-only package store in the program image: files under numeric ids
// of the type "BINFILE", the Windows resource calls one to one.
#include <cstdint>

namespace platform {

using ResourceHandle = const void*;

// Locates a "BINFILE" resource of the program by id; null when absent.
ResourceHandle FindBinFile(uint16_t id);
// Size in bytes, 0 on failure.
uint32_t SizeofBinFile(ResourceHandle resource);
// The loaded resource, null on failure.
const void* LoadBinFile(ResourceHandle resource);
// Pointer to the first byte, null on failure; valid until the program ends.
const uint8_t* LockBinFile(const void* loaded);
// Error code of the last failed call (GetLastError, or errno).
uint32_t LastErrorCode();

}  // namespace platform
