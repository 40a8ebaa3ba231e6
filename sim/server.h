#pragma once
// The serving loop behind a Simulator: one thread, one transport.
#include <atomic>
#include <mutex>
#include <string>

#include "sim/faults.h"
#include "sim/instrument.h"
#include "sim/wire.h"

namespace sim {

struct Runtime {
    SimConfig config;
    InstrumentState state;        // written by the serving thread under mutex
    std::mutex mutex;
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> finished{false};
    int master = -1;              // pty master
    int slaveHold = -1;           // our own hold on the slave
    int listener = -1;            // TCP
    int connection = -1;
    std::string ptyPath;
    uint16_t tcpPort = 0;
    FaultSchedule faults;
    RequestAssembler assembler;
    uint64_t lastActivityMs = 0;
    uint64_t startUs = 0;         // origin of the timeline
    bool resetting = false;       // silent after a reset
    uint64_t resetEndsMs = 0;
    uint64_t networkBackMs = 0;   // when the listener closed by a reset reopens
};

bool OpenTransport(Runtime& rt, std::string* error);
void CloseTransport(Runtime& rt);
// Serves requests until stopRequested is set or an exit option ends it.
void Serve(Runtime& rt);

}  // namespace sim
