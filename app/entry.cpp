#include "app/entry.h"

#include "app/list_run.h"
#include "app/run_flags.h"
#include "app/run_sequence.h"
#include "app/startup.h"
#include "platform/stop.h"

namespace {

int RunProgram(int argc, const char* const* argv) {
    const StartupResult startup = RunStartup(argc, argv);
    if (!startup.proceed) return startup.exitCode;
    if (listOnly) return RunListing();
    return RunSequence(startup.startTime);
}

}  // namespace

// A stopped program has not done what it was started for, whatever its run
// reached (its result line and record row say how far that was).
int QsaUpdateMain(int argc, const char* const* argv) {
    const int exitCode = RunProgram(argc, argv);
    return platform::StopRequested() ? 1 : exitCode;
}
