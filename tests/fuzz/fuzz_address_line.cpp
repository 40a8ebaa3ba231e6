// The typed address line through ScanAddressNumbers and ParseAddressLine.
//
// The scan promises the C library's "%d.%d.%d.%d:%d" conversion, so the C
// library itself is the reference: the same count, and the same numbers
// wherever the library's own conversion is defined (it has no rule for
// numbers beyond the int range, which the scan saturates). An accepted line
// must give an address text that fits its field and reads back as the same
// four numbers, and a port that can be dialled.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "app/address.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr int kNumbers = 5;
constexpr int kWellDefinedLimit = 1000000000;  // nine digits convert the same everywhere

bool IsWellDefined(int value) { return value > -kWellDefinedLimit && value < kWellDefinedLimit; }

void CheckAgainstLibrary(const char* line) {
    int numbers[kNumbers] = {};
    int reference[kNumbers] = {};
    const int count = ScanAddressNumbers(line, numbers);
    const int referenceCount = std::sscanf(line, "%d.%d.%d.%d:%d", &reference[0], &reference[1], &reference[2],
                                           &reference[3], &reference[4]);
    fuzz::Require(count == referenceCount, "the scan converts as many numbers as the C library");
    for (int i = 0; i < count; ++i) {
        if (IsWellDefined(numbers[i])) fuzz::Require(numbers[i] == reference[i], "the scan reads the same numbers");
    }
}

void CheckAddress(const char* line) {
    char address[kAddressTextSize];
    std::memset(address, 'x', sizeof address);
    uint16_t port = 0;
    const int accepted = ParseAddressLine(line, address, &port);
    fuzz::Require(accepted == 0 || accepted == 1, "ParseAddressLine returns 1 or 0");
    int numbers[kNumbers] = {};
    if (ScanAddressNumbers(line, numbers) < 4) fuzz::Require(accepted == 0, "fewer than four numbers are refused");
    if (accepted == 0) return;
    fuzz::Require(fuzz::IsTerminatedWithin(address, sizeof address), "the address text fits its field");
    fuzz::Require(port != 0, "the port can be dialled");
    int again[kNumbers] = {};
    fuzz::Require(ScanAddressNumbers(address, again) == 4, "the address text holds four numbers");
    for (int i = 0; i < 4; ++i) fuzz::Require(again[i] == numbers[i], "the address text keeps the numbers");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    // Any length: the console keeps 31 characters, but the parse must not
    // depend on that. A NUL inside the input ends the line early.
    const std::string line(reinterpret_cast<const char*>(data), size);
    CheckAgainstLibrary(line.c_str());
    CheckAddress(line.c_str());
    return 0;
}
