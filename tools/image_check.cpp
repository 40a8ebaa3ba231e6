// The build's check of the package's firmware image: the same walk and the
// same decoder as the programming and the loader, run on the file in the
// package folder before it is built in.
//
//   qsa_image_check --version 16.2.10.2 path/application.mot
//
// Exit 0 when the image may be built in; 1 with "path:line: reason" (or
// "path: reason" when the image as a whole is at fault); 2 on a usage or
// read error.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "package/image_check.h"

namespace {

constexpr int kUsageError = 2;
constexpr unsigned kVersionPartMax = 255;

constexpr int kVersionParts = 4;

// Plain digits only: sscanf's %u would take a sign or blanks and turn a part
// too long for an unsigned into a small number (2^32 + 16 into 16).
bool ParseVersion(const char* text, uint32_t& version) {
    const char* at = text;
    const char* const end = text + std::strlen(text);
    version = 0;
    for (int part = 0; part < kVersionParts; ++part) {
        if (part > 0 && (at == end || *at++ != '.')) return false;
        unsigned value = 0;
        const auto [next, error] = std::from_chars(at, end, value);
        if (error != std::errc{} || value > kVersionPartMax) return false;
        version = (version << 8) | value;
        at = next;
    }
    return at == end;
}

int Usage() {
    std::fprintf(stderr, "usage: qsa_image_check --version A.B.C.D IMAGE\n");
    return kUsageError;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 || std::strcmp(argv[1], "--version") != 0) return Usage();
    uint32_t packageVersion = 0;
    if (!ParseVersion(argv[2], packageVersion)) {
        std::fprintf(stderr, "qsa_image_check: the package version %s is not A.B.C.D with parts up to 255\n",
                     argv[2]);
        return kUsageError;
    }
    const char* path = argv[3];
    std::ifstream in(path, std::ios::binary);
    const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
        std::fprintf(stderr, "%s: cannot be read\n", path);
        return kUsageError;
    }
    if (image.size() > UINT32_MAX) {
        std::fprintf(stderr, "%s: the image is larger than 4 GB\n", path);
        return 1;
    }

    ImageVerdict verdict;
    const auto start = std::chrono::steady_clock::now();
    CheckFirmwareImage(reinterpret_cast<const uint8_t*>(image.data()), static_cast<uint32_t>(image.size()),
                       packageVersion, verdict);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    if (!verdict.accepted) {
        if (verdict.line > 0) {
            std::fprintf(stderr, "%s:%u: the firmware image is refused: %s\n", path,
                         static_cast<unsigned>(verdict.line), verdict.reason);
        } else {
            std::fprintf(stderr, "%s: the firmware image is refused: %s\n", path, verdict.reason);
        }
        return 1;
    }
    char version[16];
    FormatVersionText(verdict.version, version, sizeof version);
    std::printf("%s: %u S3 records, version %s, checked in %.1f ms\n", path, static_cast<unsigned>(verdict.records),
                version, took.count());
    return 0;
}
