#include "package/version_stamp.h"

#include <cstdint>
#include <cstdio>

#include "report/console.h"
#include "link/session.h"
#include "ops/control.h"
#include "package/package_version.h"

namespace {

// The package as a whole (a build setting, 16.2.10.2 unless the build says
// otherwise), stored as these bytes in this order, most significant first.
constexpr uint8_t kPackageVersionBytes[4] = {
    static_cast<uint8_t>(kPackageVersion >> 24), static_cast<uint8_t>(kPackageVersion >> 16),
    static_cast<uint8_t>(kPackageVersion >> 8), static_cast<uint8_t>(kPackageVersion)};

// Erased or garbled option memory can read as any bytes, 0xFF 0xFF 0xFF 0xFF
// being the usual one, which would compare as newer than every package. A
// stored record only counts when each byte is a version number this product
// line can carry: major releases up to 31, minor up to 9, builds up to 12 and
// patch levels up to 99. 16.2.10.2 passes; any byte above 99 never does.
constexpr uint8_t kPlausibleLimits[4] = {31, 9, 12, 99};

constexpr bool IsPlausible(const uint8_t stored[4]) {
    for (int i = 0; i < 4; ++i) {
        if (stored[i] > kPlausibleLimits[i]) return false;
    }
    return true;
}

// A package version that failed the test would never count as stored, and
// every run would write it again.
static_assert(IsPlausible(kPackageVersionBytes), "QSA_PACKAGE_VERSION is not a version the stamp can hold");

uint32_t PackedVersionOf(const uint8_t bytes[4]) {
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
           uint32_t{bytes[3]};
}

}  // namespace

int IsPackageStampCurrent(const uint8_t stored[4]) {
    return PackedVersionOf(stored) >= kPackageVersion && IsPlausible(stored) ? 1 : 0;
}

int StampPackageVersion(const UpdateChoices& choices) {
    uint8_t stored[4] = {0, 0, 0, 0};
    if (ReadOptMem(theSession, stored) != 1) {
        LogPrint("Cannot Update Package Version\n");
        return -1;
    }
    if (!choices.force && IsPackageStampCurrent(stored)) {
        LogPrint("Package Already Up To Date\n");
        return 0;
    }
    if (!WriteOptMem(theSession, kPackageVersionBytes)) {
        LogPrint("Cannot Update Package Version\n");
        return -1;
    }
    LogPrint("Package Version Upgraded to %d.%d.%d.%d\n", kPackageVersionBytes[0],
             kPackageVersionBytes[1], kPackageVersionBytes[2], kPackageVersionBytes[3]);
    return 0;
}

void PackageVersionText(char (&text)[kVersionTextSize]) {
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", kPackageVersionBytes[0], kPackageVersionBytes[1],
                  kPackageVersionBytes[2], kPackageVersionBytes[3]);
}
