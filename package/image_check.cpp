// Checking the firmware image whole, sending nothing: an image that the
// programming would refuse part way is refused before the flash is erased.
#include "package/image_check.h"

#include <cstdio>

#include "ops/srec.h"
#include "package/manifest.h"

namespace {

// The version scan reads at most this much of a line (the package's line
// limit); a first S3 record on a longer line carries no version.
constexpr int kVersionLineLimit = 511;

// Counts the lines the walk accepted and their S3 records, and keeps the line and character length
// of the first S3 record for the version check.
struct Tally {
    uint32_t line = 0;
    uint32_t records = 0;
    uint32_t firstRecordLine = 0;
    int firstRecordLength = 0;
};

// Always returns 1, so the walk ends only on a refused line.
int CountLine(const SrecRecord& record, uint32_t /*remaining*/, void* context) {
    auto& tally = *static_cast<Tally*>(context);
    ++tally.line;
    if (record.type == '3') {
        if (tally.records == 0) {
            tally.firstRecordLine = tally.line;
            // The line is "S3", two count digits and two hex digits per counted byte: 248 data
            // bytes give count 253 (address 4, checksum 1), so 4 + 506 = 510 characters.
            tally.firstRecordLength = 4 + 2 * record.count;
        }
        ++tally.records;
    }
    return 1;
}

// The "%s" format cuts a reason longer than the verdict's buffer. Returning 0 lets callers return
// this call directly.
int Refuse(ImageVerdict& verdict, uint32_t line, const char* reason) {
    verdict.accepted = 0;
    verdict.line = line;
    std::snprintf(verdict.reason, sizeof verdict.reason, "%s", reason);
    return 0;
}

}  // namespace

void FormatVersionText(uint32_t version, char* text, int size) {
    std::snprintf(text, static_cast<std::size_t>(size), "%u.%u.%u.%u", version >> 24, (version >> 16) & 0xFF,
                  (version >> 8) & 0xFF, version & 0xFF);
}

int CheckFirmwareImage(const uint8_t* image, uint32_t length, uint32_t packageVersion, ImageVerdict& verdict) {
    // Resets every field so nothing from an earlier verdict survives.
    verdict = ImageVerdict{};
    if (image == nullptr) return Refuse(verdict, 0, "there is no image");
    Tally tally;
    const SrecWalk walk = WalkSrecImage(image, length, CountLine, &tally);
    // Set before the fault test, so a refused image still reports the S3 records counted before
    // the stop.
    verdict.records = tally.records;
    if (walk.fault != SrecFault::None) return Refuse(verdict, walk.line, SrecFaultText(walk.fault));
    verdict.linesSound = 1;
    if (tally.records == 0) return Refuse(verdict, 0, "the image holds no S3 record, so nothing would be programmed");

    verdict.version = ScanImageVersion(image, length);
    if (verdict.version == 0) {
        // The scan returns 0 for a line beyond its limit, so this case is reported at the first S3
        // record's line.
        if (tally.firstRecordLength > kVersionLineLimit) {
            return Refuse(verdict, tally.firstRecordLine,
                          "the first S3 record's line is longer than 511 characters, so the image carries "
                          "no version (records of at most 248 data bytes fit)");
        }
        return Refuse(verdict, 0,
                      "the image carries version 0: no S0 record tagged QSAt before the first S3 record, "
                      "and no version in the first S3 record's second data word");
    }
    // Only the exact package version passes, not a newer one.
    if (verdict.version != packageVersion) {
        char found[16];
        char wanted[16];
        FormatVersionText(verdict.version, found, sizeof found);
        FormatVersionText(packageVersion, wanted, sizeof wanted);
        char reason[kImageReasonSize];
        std::snprintf(reason, sizeof reason, "the image carries version %s, not the package version %s", found,
                      wanted);
        return Refuse(verdict, 0, reason);
    }
    verdict.accepted = 1;
    return 1;
}
