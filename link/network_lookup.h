#pragma once
#include <cstdint>

#include "link/session.h"

inline constexpr uint16_t kDefaultInstrumentPort = 24007;

int FindNetworkDevice(DeviceSession& session, const uint32_t* allowedCodes,
                      const char* address, uint16_t port);

// After the instrument restarted: connects again to the address and port the
// session's link had and pings; 0 when an instrument with one of
// allowedCodes answered (the session is then connected), -1 (logged, the
// reason in lastError) when not.
int ReconnectAtSameAddress(DeviceSession& session, const uint32_t* allowedCodes);
