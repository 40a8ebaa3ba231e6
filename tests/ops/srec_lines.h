/*
 * Builds an S3 line in upper-case hex without a line end. It holds a count byte (data length plus
 * five, for the address and checksum), the address high byte first, the data, then the
 * complemented low byte of their sum.
 */
#pragma once
// Builds S3 lines with a correct checksum, as the firmware build writes them.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

inline std::string S3Line(uint32_t address, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> bytes;
    bytes.push_back(static_cast<uint8_t>(data.size() + 5));
    for (int shift = 24; shift >= 0; shift -= 8) {
        bytes.push_back(static_cast<uint8_t>(address >> shift));
    }
    bytes.insert(bytes.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (uint8_t b : bytes) {
        sum += b;
    }
    bytes.push_back(static_cast<uint8_t>(~sum));
    std::string line = "S3";
    char hex[3];
    for (uint8_t b : bytes) {
        std::snprintf(hex, sizeof hex, "%02X", b);
        line += hex;
    }
    return line;
}
