/*
 * Parses the typed address line the way scanf would read "%d.%d.%d.%d:%d". ScanNumber reads one
 * saturating number, ScanAddressNumbers chains five of them through the fixed separators, and
 * ParseAddressLine turns the count into address text and a port.
 */
#include "app/address.h"

#include <climits>
#include <cstdio>

#include "link/network_lookup.h"

namespace {

constexpr int kAddressNumbers = 5;
constexpr int kHighestPort = 65535;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// One "%d": white space, an optional sign, at least one digit.
bool ScanNumber(const char*& p, int& value) {
    while (IsSpace(*p)) ++p;
    const char* q = p;
    bool negative = false;
    if (*q == '+' || *q == '-') negative = (*q++ == '-');
    if (!IsDigit(*q)) return false;
    long long magnitude = 0;
    while (IsDigit(*q)) {
        // Growth stops once the magnitude passes INT_MAX + 1, so the long long cannot overflow;
        // later digits are still consumed and the value clamps to INT_MAX or INT_MIN.
        if (magnitude <= static_cast<long long>(INT_MAX) + 1) magnitude = magnitude * 10 + (*q - '0');
        ++q;
    }
    const long long signedValue = negative ? -magnitude : magnitude;
    value = signedValue > INT_MAX ? INT_MAX : signedValue < INT_MIN ? INT_MIN : static_cast<int>(signedValue);
    p = q;
    return true;
}

}  // namespace

int ScanAddressNumbers(const char* line, int numbers[5]) {
    static constexpr char kSeparators[kAddressNumbers - 1] = {'.', '.', '.', ':'};
    const char* p = line;
    for (int i = 0; i < kAddressNumbers; ++i) {
        if (i > 0) {
            if (*p != kSeparators[i - 1]) return i;
            ++p;
        }
        if (!ScanNumber(p, numbers[i])) {
            if (i > 0) return i;
            while (IsSpace(*p)) ++p;
            // Like scanf's EOF, -1 is returned only when the first number fails and nothing but
            // white space remains.
            return *p == '\0' ? -1 : 0;
        }
    }
    return kAddressNumbers;
}

int ParseAddressLine(const char* line, char address[kAddressTextSize], uint16_t* port) {
    int numbers[kAddressNumbers] = {0, 0, 0, 0, 0};
    const int count = ScanAddressNumbers(line, numbers);
    if (count < 4) return 0;
    const int length = std::snprintf(address, kAddressTextSize, "%d.%d.%d.%d", numbers[0], numbers[1],
                                     numbers[2], numbers[3]);
    // Saturated numbers are long: four of "-2147483648" exceed the 19 characters and are refused.
    if (length < 0 || length >= kAddressTextSize) {
        address[0] = '\0';
        return 0;
    }
    if (count < kAddressNumbers) {
        *port = kDefaultInstrumentPort;
        return 1;
    }
    if (numbers[4] < 1 || numbers[4] > kHighestPort) return 0;
    *port = static_cast<uint16_t>(numbers[4]);
    return 1;
}
