/*
 * Appends one line per traced packet or failed try to the file that the trace variable names.
 * TraceOn reads the variable on the first call, opens the file for appending and takes the tick
 * that every line's time counts from. TraceRestart closes the file and sets the state back, so the
 * next call reads the variable again. Each line is flushed as it is written.
 */
#include "link/trace.h"

#include <cstdio>
#include <cstdlib>

#include "platform/clock.h"

namespace {

// Unread until the first trace call decides. Off covers an unset or empty variable and a file that
// would not open, so later calls cost only this state test.
enum class TraceState { Unread, Off, On };

TraceState state = TraceState::Unread;
std::FILE* traceFile = nullptr;
uint32_t traceStart = 0;

struct CommandText {
    uint32_t code;
    const char* name;
};
constexpr CommandText kCommandNames[] = {
    {CMD_PING, "CMD_PING"},
    {CMD_WHO_ARE_YOU, "CMD_WHO_ARE_YOU"},
    {CMD_RESET, "CMD_RESET"},
    {CMD_FLASH_RECORD, "CMD_FLASH_RECORD"},
    {CMD_ERASE_FLASH, "CMD_ERASE_FLASH"},
    {CMD_FILE_WRITE, "CMD_FILE_WRITE"},
    {CMD_FILE_COMMIT, "CMD_FILE_COMMIT"},
    {CMD_FILE_SIZE, "CMD_FILE_SIZE"},
    {CMD_FILE_READ, "CMD_FILE_READ"},
    {CMD_FORMAT, "CMD_FORMAT"},
    {CMD_READ_OPT_MEM, "CMD_READ_OPT_MEM"},
    {CMD_WRITE_OPT_MEM, "CMD_WRITE_OPT_MEM"},
    {CMD_SET_DATE_TIME, "CMD_SET_DATE_TIME"},
    {CMD_UPDATE_STATE, "CMD_UPDATE_STATE"},
    {CMD_SET_BAUD, "CMD_SET_BAUD"},
};
// Holds the fallback name: "CMD_0x", four hex digits and the terminator take 11 of its 16 bytes.
constexpr int kCommandNameSpare = 16;

bool TraceOn() {
    if (state == TraceState::Unread) {
        const char* path = std::getenv(kTraceVariable);
        traceFile = (path && path[0]) ? std::fopen(path, "a") : nullptr;
        state = traceFile ? TraceState::On : TraceState::Off;
        traceStart = platform::TickCount();
    }
    return state == TraceState::On;
}

void TracePacket(const char* direction, const PacketHeader& h, const char* checksums) {
    char spare[kCommandNameSpare];
    // The command code is the high 16 bits of commandWord, so a word of 0x00120003 looks up code
    // 0x0012.
    std::fprintf(traceFile, "%8u %s %s len=%d status=0x%08X", platform::TickCount() - traceStart, direction,
                 CommandName(h.commandWord >> 16, spare, sizeof spare), static_cast<int>(h.payloadLength),
                 static_cast<unsigned>(h.statusWord));
    if (checksums) {
        std::fprintf(traceFile, " reply=%u checksums=%s", static_cast<unsigned>(h.commandWord & kReplyStatusMask),
                     checksums);
    }
    std::fputc('\n', traceFile);
    // Flushed per line, so a trace survives a run that is cut short.
    std::fflush(traceFile);
}

}  // namespace

const char* CommandName(uint32_t code, char* spare, int spareSize) {
    for (const CommandText& c : kCommandNames) {
        if (c.code == code) return c.name;
    }
    // Masking to 16 bits keeps the text at four hex digits, and snprintf truncates rather than
    // overrun a smaller spare.
    std::snprintf(spare, static_cast<size_t>(spareSize), "CMD_0x%04X", static_cast<unsigned>(code & 0xFFFFu));
    return spare;
}

void TraceRequest(const DeviceSession& session) {
    if (!TraceOn()) return;
    TracePacket("TX", session.txPacket.header, nullptr);
}

void TraceReply(const DeviceSession& session, const char* checksums) {
    if (!TraceOn()) return;
    TracePacket("RX", session.rxPacket.header, checksums);
}

void TraceFailure(const DeviceSession& session) {
    if (!TraceOn()) return;
    std::fprintf(traceFile, "%8u FAIL %s\n", platform::TickCount() - traceStart, session.lastError);
    std::fflush(traceFile);
}

void TraceRestart() {
    if (traceFile) std::fclose(traceFile);
    traceFile = nullptr;
    state = TraceState::Unread;
}
