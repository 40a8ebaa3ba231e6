// Starting, inspecting and stopping an in-process instrument.
#include "sim/sim.h"

#include <thread>

#include "sim/server.h"

namespace sim {

// The serving thread holds a reference into runtime, so a Simulator must stay where it is until
// that thread has been joined.
struct Simulator {
    Runtime runtime;
    std::thread thread;
};

SimulatorPtr StartSimulator(const SimConfig& config, std::string* error) {
    // The simulator is created first so that an early return hands it to StopSimulator, which
    // finds no joinable thread, closes whatever was opened and deletes it.
    SimulatorPtr simulator(new Simulator);
    Runtime& rt = simulator->runtime;
    rt.config = config;
    if (!InitInstrument(config, rt.state, error)) return nullptr;
    InitFaults(rt.faults, config);
    if (!OpenTransport(rt, error)) return nullptr;
    simulator->thread = std::thread([&rt] { Serve(rt); });
    return simulator;
}

void StopSimulator(Simulator* simulator) {
    if (simulator == nullptr) return;
    // Serve polls this flag in its loop, so the join waits at most about one read poll plus any
    // request in progress.
    simulator->runtime.stopRequested = true;
    if (simulator->thread.joinable()) simulator->thread.join();
    // The descriptors are closed only after the join, while no thread still uses them.
    CloseTransport(simulator->runtime);
    delete simulator;
}

std::string SimulatorPtyPath(const Simulator& simulator) { return simulator.runtime.ptyPath; }

uint16_t SimulatorTcpPort(const Simulator& simulator) { return simulator.runtime.tcpPort; }

InstrumentState SimulatorSnapshot(Simulator& simulator) {
    std::lock_guard<std::mutex> lock(simulator.runtime.mutex);
    return simulator.runtime.state;
}

bool SimulatorFinished(const Simulator& simulator) { return simulator.runtime.finished; }

}  // namespace sim
