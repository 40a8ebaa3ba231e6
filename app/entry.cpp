#include "app/entry.h"

#include "app/list_run.h"
#include "app/run_flags.h"
#include "app/run_sequence.h"
#include "app/startup.h"

int QsaUpdateMain(int argc, const char* const* argv) {
    const StartupResult startup = RunStartup(argc, argv);
    if (!startup.proceed) return startup.exitCode;
    if (listOnly) return RunListing();
    return RunSequence(startup.startTime);
}
