/*
 * Scans a 0-terminated list of codes for an exact match; a code of 0 never matches.
 */
#include "link/device_codes.h"

bool IsAllowedDevice(const uint32_t* allowedCodes, uint32_t code) {
    for (const uint32_t* slot = allowedCodes; *slot != 0; ++slot) {
        if (*slot == code) {
            return true;
        }
    }
    return false;
}
