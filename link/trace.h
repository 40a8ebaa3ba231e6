#pragma once
// Wire trace: with QSA_TRACE naming a file, one line per packet is appended
// to it, plus the outcome of each failed try. Lines look like
//   "    1234 TX CMD_WHO_ARE_YOU len=0 status=0x80010000"
//   "    1240 RX CMD_WHO_ARE_YOU len=97 status=0x0001000C reply=0 checksums=ok"
//   "    4240 FAIL GetPacket: Header Timeout"
// (milliseconds since the trace began). Without QSA_TRACE every call is one
// test of a flag.
#include "link/session.h"

inline constexpr const char* kTraceVariable = "QSA_TRACE";

// Verdicts of the checksum column of an RX line.
inline constexpr const char* kTraceChecksumsOk = "ok";
inline constexpr const char* kTraceHeaderBad = "header-bad";
inline constexpr const char* kTracePayloadBad = "payload-bad";
inline constexpr const char* kTraceLengthBad = "length-bad";
inline constexpr const char* kTraceStale = "ok-stale";

// txPacket as about to be sent, its header still in host order.
void TraceRequest(const DeviceSession& session);
// rxPacket with its header in host order.
void TraceReply(const DeviceSession& session, const char* checksums);
// lastError of a try that failed.
void TraceFailure(const DeviceSession& session);
// The text of a command code ("CMD_PING", ...; "CMD_0x1234" when unknown).
const char* CommandName(uint32_t code, char* spare, int spareSize);
// Reads QSA_TRACE again (it is otherwise read once, on first use) and
// closes any trace file in use.
void TraceRestart();
