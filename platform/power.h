#pragma once
// The PC's sleep. A laptop that sleeps while the instrument's flash is being
// programmed leaves the instrument in its boot loader with a half-written
// image, so the updater holds the system awake while it changes the
// instrument.

namespace platform {

// true: the system must not sleep from now on (the display may); false: it
// may again. Nothing where the updater cannot ask (a Linux desktop's idle
// sleep is its own policy).
void HoldSystemAwake(bool hold);

}  // namespace platform
