#pragma once
// The instrument simulator, in-process.
//
//   sim::SimConfig config;                  // defaults: a K70 QSA (0x10000),
//   config.order = sim::ByteOrder::Little;  // big-endian, application, external
//   std::string error;                      // power, 38400 baud, on a pty
//   sim::SimulatorPtr instrument = sim::StartSimulator(config, &error);
//   setenv("QSA_COM1", sim::SimulatorPtyPath(*instrument).c_str(), 1);
//   ... run the updater code against it ...
//   sim::InstrumentState state = sim::SimulatorSnapshot(*instrument);
//   // state.driveA, state.flash, state.optMem, state.updateStates,
//   // state.requests (one line per request), state.violations
//
// The instrument serves in a background thread until StopSimulator (or the
// SimulatorPtr going away), or until an exit option ends it by itself.
#include <cstdint>
#include <memory>
#include <string>

#include "sim/instrument.h"

namespace sim {

struct Simulator;
void StopSimulator(Simulator* simulator);
struct SimulatorStop {
    void operator()(Simulator* simulator) const { StopSimulator(simulator); }
};
using SimulatorPtr = std::unique_ptr<Simulator, SimulatorStop>;

// Opens the pty (or the TCP listener) and starts serving. Null, with the
// reason in *error, when the drives cannot be loaded or the transport
// cannot be opened.
SimulatorPtr StartSimulator(const SimConfig& config, std::string* error);
// The slave side of the pty, for QSA_COM<n>; empty over TCP.
std::string SimulatorPtyPath(const Simulator& simulator);
// The port listened on over TCP; 0 on a pty.
uint16_t SimulatorTcpPort(const Simulator& simulator);
// A copy of everything the instrument holds, taken between two requests.
InstrumentState SimulatorSnapshot(Simulator& simulator);
// True once the instrument has ended by itself (--exit-after-reset, idle).
bool SimulatorFinished(const Simulator& simulator);

// Writes the state into a folder: flash.bin (the flash from 0x01000000,
// 0xFF where erased, 0x00 where untouched), flash-ranges.txt, a/<name>,
// b/<name>, optmem.bin, updatestate.txt, requests.txt, timeline.txt,
// report.txt.
bool SaveInstrumentState(const InstrumentState& state, const std::string& folder, std::string* error);
// The exit report: requests, violations, ignored bytes, lower-bound-ms.
std::string InstrumentReport(const InstrumentState& state);

}  // namespace sim
