#pragma once
#include <cstdint>

#include "link/session.h"
#include "ops/srec.h"

int EraseFlash(DeviceSession& session);
int ProgramFlash(DeviceSession& session, const uint8_t* image, uint32_t length, const char* label);
