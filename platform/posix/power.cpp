// The system's sleep on POSIX: nothing is asked. Suspend on a Linux machine
// is the policy of its desktop or its administrator, reached only through a
// session service, and a bench PC that runs the updater is set up not to
// sleep; the updater needs nothing here.
#include "platform/power.h"

namespace platform {

void HoldSystemAwake(bool) {}

}  // namespace platform
