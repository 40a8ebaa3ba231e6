// Power-up and restart of the simulated instrument.
#include <cstdio>

#include "sim/instrument.h"

namespace sim {
namespace {

constexpr uint32_t kAppStart = 0x01004000;

std::string VersionText(uint32_t v) {
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", v >> 24, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
    return text;
}

}  // namespace

bool InitInstrument(const SimConfig& config, InstrumentState& state, std::string* error) {
    state = InstrumentState{};
    state.deviceCode = config.deviceCode;
    state.order = config.order;
    state.inApplication = config.inApplication;
    state.powerA = config.powerA;
    state.powerB = config.powerB;
    state.formatNeededA = config.formatNeededA;
    state.formatNeededB = config.formatNeededB;
    for (int i = 0; i < IDENT_COUNT; ++i) state.ident[i] = config.ident[i];
    state.identOverride = config.identOverride;
    state.baud = config.initialBaud;
    state.missingFile = config.missingFile;
    state.holesAsZeros = config.forgetOnConnect && !config.appendChunks;
    state.appendChunks = config.appendChunks;
    for (int i = 0; i < 4; ++i) state.optMem[i] = config.optMem[i];
    std::string flashId = config.ident[IDENT_FLASH].present ? config.ident[IDENT_FLASH].value : "";
    InitFlash(state.flash, FlashSizeForId(flashId));
    if (!config.driveADir.empty() && !LoadDrive(config.driveADir, state.driveA, error)) return false;
    if (!config.driveBDir.empty() && !LoadDrive(config.driveBDir, state.driveB, error)) return false;
    return true;
}

void ApplyReset(InstrumentState& state, const SimConfig& config) {
    ++state.resets;
    state.baud = config.initialBaud;
    state.staging.clear();
    state.lastCommitValid = false;
    state.readName.clear();
    const FlashModel& f = state.flash;
    uint8_t startCell = f.cells[kAppStart - f.base];
    IdentLine& app = state.ident[IDENT_APP];
    if (startCell == CELL_PROGRAMMED && f.appVersionProgrammed) {
        // The new application starts and reports the version it was built as.
        state.inApplication = true;
        app.value = VersionText(f.programmedVersion);
        app.present = true;
    } else if (startCell != CELL_OLD) {
        // No application to start: only the boot loader runs.
        state.inApplication = false;
        app.present = false;
    }
    // A file the restart loses, as an instrument whose drive was not
    // written through to flash before it went down.
    for (const std::string& lost : config.lostAtReset) {
        char drive = 0;
        std::string name;
        if (!ParseFileName(lost, &drive, &name)) continue;
        if (Drive* files = DriveFor(state, drive)) files->erase(name);
    }
}

}  // namespace sim
