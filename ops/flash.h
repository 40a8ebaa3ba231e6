#pragma once
#include <cstdint>

#include "link/session.h"

inline constexpr int kSrecMaxLine = 514;
inline constexpr int kSrecMaxData = 250;

struct SrecRecord {
    char type = 0;
    int count = 0;
    int dataLength = 0;
    uint32_t address = 0;
    uint8_t data[kSrecMaxData] = {};
    uint8_t checksum = 0;
};

int EraseFlash(DeviceSession& session);
int ProgramFlash(DeviceSession& session, const uint8_t* image, uint32_t length, const char* label);
int SrecDecodeLine(const char* line, SrecRecord& record);
