// qsasim: plays one instrument for the updater over a pty or TCP.
#include <cstdio>
#include <string>

#include "platform/sim_host.h"
#include "sim/options.h"
#include "sim/sim.h"

namespace {

constexpr uint32_t kWatchMs = 50;  // how often the main thread looks for an end

// Serves until a stop signal arrives or the simulator finishes, then reports. The result is 2 when
// it cannot start or save, 1 when the host broke a rule, else 0.
int Run(const sim::SimOptions& options) {
    simhost::InstallStopSignals();
    std::string error;
    sim::SimulatorPtr instrument = sim::StartSimulator(options.config, &error);
    if (!instrument) {
        std::fprintf(stderr, "qsasim: %s\n", error.c_str());
        return 2;
    }
    if (options.config.useTcp)
        std::printf("TCP 127.0.0.1:%u\n", static_cast<unsigned>(sim::SimulatorTcpPort(*instrument)));
    else
        std::printf("PTY %s\n", sim::SimulatorPtyPath(*instrument).c_str());
    // Flushed at once, so that a caller reading stdout through a pipe gets the pty path or port
    // while the simulator still serves.
    std::fflush(stdout);
    while (!simhost::StopSignalled() && !sim::SimulatorFinished(*instrument)) simhost::SleepMs(kWatchMs);
    // The state is copied out before the simulator is destroyed, because the report and the save
    // read only this copy.
    sim::InstrumentState state = sim::SimulatorSnapshot(*instrument);
    instrument.reset();
    std::fputs(sim::InstrumentReport(state).c_str(), stderr);
    int status = state.violations.empty() ? 0 : 1;
    // A failed save turns a violation status of 1 into 2.
    if (!options.saveDir.empty() && !sim::SaveInstrumentState(state, options.saveDir, &error)) {
        std::fprintf(stderr, "qsasim: %s\n", error.c_str());
        status = 2;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    sim::SimOptions options;
    std::string error;
    if (!sim::ParseSimArgs(argc, argv, options, &error)) {
        std::fprintf(stderr, "qsasim: %s\n%s", error.c_str(), sim::SimUsage());
        return 2;
    }
    if (options.help) {
        std::fputs(sim::SimUsage(), stdout);
        return 0;
    }
    return Run(options);
}
