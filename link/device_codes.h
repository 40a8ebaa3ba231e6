#pragma once
// The rule by which a list of accepted device codes (the accepted models,
// which discovery owns) admits an instrument: its device code, the upper
// half of its status word, equal as a whole 32-bit value to an entry before
// the list's first 0 slot. The network lookup and the serial discovery are
// each given the list and both apply this rule.
#include <cstdint>

bool IsAllowedDevice(const uint32_t* allowedCodes, uint32_t code);
