// The ping-pong where the simulator's host layer does not exist (the
// Windows build): client and serial modes only; the server is the native
// build's.
#include <cstdio>

#include "tools/pingpong_serve.h"

namespace pingpong {

void InstallStopSignals() {}

int ServeOneClient(long, long) {
    std::fprintf(stderr, "pingpong: this build has no server; run the native build's \"pingpong serve\"\n");
    return 1;
}

}  // namespace pingpong
