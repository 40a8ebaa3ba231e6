// The one session record of the run, its error text and request set-up.
#include "link/session.h"

#include <cstdarg>
#include <cstdio>

#include "link/serial_link.h"

DeviceSession theSession;

namespace {
uint32_t linkOpenings = 0;
}  // namespace

void NoteLinkOpened() { ++linkOpenings; }
uint32_t LinkOpenings() { return linkOpenings; }

DeviceSession::~DeviceSession() {
    // The instrument must not be left with a port or socket held open
    // behind a program that has ended.
    if (connected == 1) CloseLink(*this);
    if (serialHandle != platform::kInvalidSerial) {
        platform::SerialClose(serialHandle);
        serialHandle = platform::kInvalidSerial;
    }
}

void SetLastError(DeviceSession& session, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(session.lastError, sizeof session.lastError, format, args);
    va_end(args);
}

void BeginRequest(DeviceSession& session, uint32_t commandCode, int payloadLength) {
    session.txPacket.header.payloadLength = payloadLength;
    session.txPacket.header.commandWord = CommandWord(commandCode);
    session.tiedToLink = false;
}
