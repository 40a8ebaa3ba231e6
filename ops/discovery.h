#pragma once
#include <cstdint>

#include "link/device_codes.h"
#include "link/session.h"

inline constexpr uint32_t kCodeQsa = 0x00010000u;   // K70 QSA and K70 ZEDu
inline constexpr uint32_t kCodeDoro = 0x000D0000u;  // K70 DORo
inline constexpr uint32_t kCodeVodu = 0x00060000u;  // K70 VODu, accepted with /R
inline constexpr int kAllowedCodeSlots = 4;
inline constexpr int kVoduSlot = 2;

// Zero-terminated list of accepted device codes; /R fills the third slot.
extern uint32_t AllowedDeviceCodes[kAllowedCodeSlots];
inline constexpr int kProbeBaudRateCount = 3;
extern const uint32_t ProbeBaudRates[kProbeBaudRateCount];

// Port number of the first accepted instrument (left open), or 0. COM1 to
// COM8 are tried first, then every higher port the PC has except Bluetooth
// ports; onlyPort (not 0) is the only port tried. A failed search logs, per
// port, why nothing
// was accepted there.
int SearchComPorts(const uint32_t* allowedCodes, DeviceSession& session, int onlyPort);
// Switches a serial link to 115200 baud and finds the instrument again on
// port (0: every port), at whatever speed it answers. The instrument switches
// even when its acknowledgement is lost, so an unconfirmed switch is followed
// by the same search. A switch the instrument refused with an error status
// leaves it at its speed: the run goes on over the open port, no search.
// 1 when the instrument answers afterwards (always over TCP, which has no
// speed), 0 when it is lost; every outcome but success is logged.
int RaiseSerialSpeed(const uint32_t* allowedCodes, DeviceSession& session, int port);
