#pragma once
#include <cstdint>

#include "platform/resources.h"

inline constexpr int ITEM_FIRMWARE = 0;
inline constexpr int ITEM_VERSIONED = 1;
inline constexpr int ITEM_ALWAYS = 2;
inline constexpr int ITEM_IF_ABSENT = 3;
inline constexpr int ITEM_IF_SIZE_DIFFERS = 4;
inline constexpr int ITEM_END = -1;

inline constexpr int kPackageNameSize = 32;
inline constexpr int kPackageRows = 39;

struct PackageEntry {
    int32_t type;
    uint16_t resourceId;
    uint32_t version;
    char name[kPackageNameSize];
    platform::ResourceHandle resourceHandle;
    uint32_t size;
    const void* loadedResource;
    const uint8_t* data;
};

// The 39 item rows in processing order and the terminating row.
extern PackageEntry PackageManifest[kPackageRows + 1];

// Locates, sizes, loads and maps every row up to the terminator; 1 or 0.
int LoadPackage();
// Same, over any table (tests use small ones).
int LoadPackageTable(PackageEntry* table);
// The image's version, 0 when none is found.
uint32_t ScanImageVersion(const uint8_t* text, uint32_t length);
