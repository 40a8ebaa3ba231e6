#pragma once
#include <cstdint>

// What start-up hands to the run sequence.
struct StartupResult {
    int proceed = 0;     // 1: an accepted instrument is connected, go on
    int exitCode = 0;    // when proceed is 0
    int64_t startTime = 0;
};

// Options, help, the logged header, the package, discovery with the network
// fallback, and the device-code check.
StartupResult RunStartup(int argc, const char* const* argv);

// The device-code check alone: 1 to go on, 0 to stop with exit code 1.
int CheckDeviceCode(uint32_t deviceCode);
