#pragma once
// The ping-pong's server side. It needs the simulator's host layer, which
// exists only where the simulator runs (not in the Windows build); there the
// Windows ping-pong is the client of a native server, as the Windows updater
// is the client of the native simulator.

namespace pingpong {

// Lets a stop signal end the program cleanly where the host has them.
void InstallStopSignals();
// Prints "TCP 127.0.0.1:<port>", answers every request of `requestBytes`
// with `replyBytes` bytes until the one client hangs up; the exit status.
int ServeOneClient(long requestBytes, long replyBytes);

}  // namespace pingpong
