#pragma once
// The check of the package's firmware image before anything is sent: the
// whole image is walked by the programming's own line rules, and it must
// hold data for the flash and carry the package's version. The loader runs
// it at start-up, the build runs it (tools/image_check.cpp) on the package
// folder.
#include <cstdint>

inline constexpr int kImageReasonSize = 256;

struct ImageVerdict {
    int accepted = 0;
    int linesSound = 0;            // every line passed the programming's rules
    uint32_t line = 0;             // the line at fault, 0 when the image as a whole is
    char reason[kImageReasonSize] = {};
    uint32_t version = 0;          // as the version scan reads it
    uint32_t records = 0;          // S3 records
};

// 1 when the image may be programmed; 0 with the line and the reason.
int CheckFirmwareImage(const uint8_t* image, uint32_t length, uint32_t packageVersion, ImageVerdict& verdict);
// "16.2.10.2" (at least 16 characters).
void FormatVersionText(uint32_t version, char* text, int size);
