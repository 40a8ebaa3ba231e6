#pragma once
// The five reply-status counters, as the long operations (erase, program,
// download) report them: each counts only its own errors.
#include "link/session.h"

inline void ClearErrorCounters(DeviceSession& session) {
    session.Ec = 0;
    session.Ei = 0;
    session.Es = 0;
    session.Ee = 0;
    session.Eu = 0;
}

inline int ErrorCount(const DeviceSession& session) {
    return session.Ec + session.Ei + session.Es + session.Ee + session.Eu;
}
