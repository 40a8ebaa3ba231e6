// The system's sleep on Windows: the thread's execution state. The request
// holds until it is cleared or the thread ends, so a run that ends any way
// at all lets the PC sleep again.
#include "platform/power.h"

#include <windows.h>

namespace platform {

void HoldSystemAwake(bool hold) {
    SetThreadExecutionState(hold ? (ES_CONTINUOUS | ES_SYSTEM_REQUIRED) : ES_CONTINUOUS);
}

}  // namespace platform
