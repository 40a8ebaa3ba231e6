#pragma once
// Helpers shared by the fuzz programs: property checks that stop the run,
// and the instrument's side of the wire, built here from the packet layout
// rather than with the updater's own packet code, so that a fault there
// cannot hide itself.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "link/session.h"

namespace fuzz {

using Bytes = std::vector<uint8_t>;

// Offsets of the header words on the wire.
inline constexpr std::size_t kMarkerOffset = 4;
inline constexpr std::size_t kHeaderChecksumOffset = 8;
inline constexpr std::size_t kPayloadChecksumOffset = 12;
inline constexpr std::size_t kLengthOffset = 16;
inline constexpr std::size_t kStatusWordOffset = 20;
inline constexpr std::size_t kCommandWordOffset = 28;
// What a sound reply carries when nothing else matters: device code 1,
// application running.
inline constexpr uint32_t kPlainStatusWord = 0x00010004u;

// Aborts (so the fuzzer keeps the input) when a property does not hold.
void Require(bool condition, const char* what);
// True when text holds a NUL within its first size characters.
bool IsTerminatedWithin(const char* text, std::size_t size);
// Every text of the session (the identification fields and lastError) ends
// inside its own field. The address sanitizer cannot see one field of the
// record running into the next, so this is checked by hand.
void RequireTextsTerminated(const DeviceSession& session);

void PutWord(uint8_t* where, uint32_t value, bool bigEndian);
uint32_t GetWord(const uint8_t* where, bool bigEndian);

// Rewrites both checksums of a raw packet (header words in the given order)
// so that they hold; the payload is as many bytes as its length field says
// and the packet has.
void RepairChecksums(Bytes& packet, bool bigEndian);
// A reply with no payload, the reply flag and status 0 for the command.
Bytes BuildDoneReply(uint32_t commandCode, bool bigEndian);

// Makes COM1 of the in-memory layer the session's link, set up the way
// the updater sets up a port it has found an instrument on.
void AttachSerial(DeviceSession& session);
// Makes a connected in-memory socket the session's link.
void AttachTcp(DeviceSession& session);

}  // namespace fuzz
