#pragma once
// qsasim's command line.
#include <string>

#include "sim/faults.h"
#include "sim/instrument.h"

namespace sim {

struct SimOptions {
    SimConfig config;
    std::string saveDir;
    bool help = false;
};

// False, with the reason, on an unknown option or a bad value.
bool ParseSimArgs(int argc, const char* const* argv, SimOptions& options, std::string* error);
const char* SimUsage();

}  // namespace sim
