#pragma once
// The checks that stop an update before it writes anything, on what the
// instrument reported of itself. The update applies them, and /L reports
// them, from these same predicates, so a listing never calls rows due on an
// instrument the update would refuse.
#include "link/session.h"

// A K70 QSA / ZEDu on batteries (neither power flag set) without /P.
bool PowerGateApplies(const DeviceSession& session, int ignorePower);
// Firmware 6.2.1.1 to 10.4.1.1 running in its application changed its flash
// algorithm: it must first go to 11.4.1.2.
bool NeedsTwoStepUpgrade(const DeviceSession& session);
