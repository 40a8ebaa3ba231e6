#include "app/verify.h"

#include <cstdio>
#include <cstring>

#include "app/list_run.h"
#include "link/network_lookup.h"
#include "link/serial_link.h"
#include "link/session.h"
#include "ops/discovery.h"

namespace {

// The same port (at whatever speed the restarted instrument answers) or the
// same address: the check is about this instrument, not another one.
bool FindInstrumentAgain(int comPort) {
    if (theSession.linkIsTcp) return ReconnectAtSameAddress(theSession, AllowedDeviceCodes) == 0;
    return SearchComPorts(AllowedDeviceCodes, theSession, comPort) != 0;
}

}  // namespace

int VerifyAfterRestart(const UpdateChoices& choices, char (&reason)[kVerifyReasonSize]) {
    if (!FindInstrumentAgain(choices.comPort)) {
        std::snprintf(reason, sizeof reason, "verification: instrument not found after the restart");
        return 0;
    }
    // /F makes every row due; what is checked here is whether the rows
    // landed, as a plain listing judges them.
    UpdateChoices listing = choices;
    listing.force = 0;
    const ListingCount listed = ListInstrument(listing);
    CloseLink(theSession);
    const int notCurrent = listed.due + listed.unreadable;
    const bool stampCurrent = std::strcmp(listed.stamp, "current") == 0;
    if (notCurrent == 0 && stampCurrent) return 1;
    std::snprintf(reason, sizeof reason, "verification: %d of %d items not current%s%s", notCurrent, listed.rows,
                  stampCurrent ? "" : ", package stamp ", stampCurrent ? "" : listed.stamp);
    return 0;
}
