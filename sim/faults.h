#pragma once
// Misbehaviour on purpose: chosen requests (by command and occurrence) or a
// seeded random few get a damaged, late or missing reply.
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "sim/instrument.h"

namespace sim {

// NOLINTNEXTLINE(cert-msc32-c,cert-msc51-cpp): InitFaults seeds the engine from --seed.
struct FaultSchedule {
    std::vector<FaultSpec> chosen;
    std::map<uint32_t, int> seen;     // requests taken so far, by command
    std::mt19937 random;
    double rate = 0.0;
    bool previousFaulted = false;
};

void InitFaults(FaultSchedule& schedule, const SimConfig& config);
// Decides the fault, if any, for the next request with this command. Random
// faults are single (never two requests in a row), spare the requests the
// host sends only once, and are of kinds that a retry repairs.
bool NextFault(FaultSchedule& schedule, uint32_t command, const std::vector<uint8_t>& payload,
               bool overTcp, FaultSpec* fault);
// "CMD:N:KIND[:ARG]"; false with the reason when malformed.
bool ParseFault(const std::string& text, FaultSpec* fault, std::string* error);
const char* FaultName(FaultKind kind);
// The argument in force: the given one or the kind's default.
int FaultArg(const FaultSpec& fault);
// Kinds that stop the request from being carried out at all.
bool FaultSkipsExecution(FaultKind kind);

}  // namespace sim
