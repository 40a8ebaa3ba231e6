#pragma once
#include <cstdint>

#include "link/session.h"

inline constexpr uint16_t kDefaultInstrumentPort = 24007;

int FindNetworkDevice(DeviceSession& session, const uint32_t* allowedCodes,
                      const char* address, uint16_t port);
