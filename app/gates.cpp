#include "app/gates.h"

#include "ops/discovery.h"

namespace {

// Only the K70 QSA / ZEDu must be on its charger while it is updated.
constexpr uint32_t kPowerGateDeviceCode = kCodeQsa;
constexpr uint32_t kTwoStepLowest = 0x06020101u;   // 6.2.1.1
constexpr uint32_t kTwoStepHighest = 0x0A040101u;  // 10.4.1.1

bool OnExternalPower(const DeviceSession& session) { return session.powerFlagA || session.powerFlagB; }

}  // namespace

bool PowerGateApplies(const DeviceSession& session, int ignorePower) {
    return session.deviceCode == kPowerGateDeviceCode && !ignorePower && !OnExternalPower(session);
}

bool NeedsTwoStepUpgrade(const DeviceSession& session) {
    return session.inApplication == 1 && session.appVersion >= kTwoStepLowest &&
           session.appVersion <= kTwoStepHighest;
}
