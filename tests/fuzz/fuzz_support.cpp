/*
 * Shared fuzz helpers. Require stops the run with a message. IsTerminatedWithin and
 * RequireTextsTerminated look for each session text's NUL inside its own bounds. PutWord and
 * GetWord move 4-byte words in either byte order, and RepairChecksums uses them to make a raw
 * packet's checksums hold. BuildDoneReply fills a header word by word and repairs it last, because
 * both checksums cover the words written before them. AttachSerial and AttachTcp open an in-memory
 * link and stop the run if it does not open.
 */
#include "tests/fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "link/network_lookup.h"
#include "link/packet.h"
#include "link/serial_link.h"

namespace fuzz {
namespace {

constexpr std::size_t kWordSize = 4;
constexpr uint32_t kFastestBaud = 115200;
constexpr const char* kLoopbackAddress = "127.0.0.1";

// Adds each byte into a 32-bit total; the checksums below store the negation of this total.
uint32_t ByteSum(const uint8_t* bytes, std::size_t count) {
    uint32_t sum = 0;
    for (std::size_t i = 0; i < count; ++i) sum += bytes[i];
    return sum;
}

}  // namespace

void Require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "fuzz property failed: %s\n", what);
    std::abort();
}

bool IsTerminatedWithin(const char* text, std::size_t size) {
    // memchr looks at no more than size bytes, so a field with no NUL is reported instead of read
    // past.
    return std::memchr(text, '\0', size) != nullptr;
}

void RequireTextsTerminated(const DeviceSession& s) {
    const char* fields[] = {s.model,  s.bootLoader, s.appVersionText, s.hardwareVersion,
                            s.opName, s.flashId,    s.flashType,      s.macAddress};
    for (const char* field : fields) {
        Require(IsTerminatedWithin(field, kIdTextSize), "an identification text stays in its field");
    }
    Require(IsTerminatedWithin(s.lastError, sizeof s.lastError), "lastError stays terminated");
}

void PutWord(uint8_t* where, uint32_t value, bool bigEndian) {
    for (std::size_t i = 0; i < kWordSize; ++i) {
        // Big-endian takes shifts 24, 16, 8, 0 and little-endian takes 0, 8, 16, 24, so 0x01020304
        // goes out as 01 02 03 04 or as 04 03 02 01.
        const std::size_t shift = bigEndian ? 8 * (kWordSize - 1 - i) : 8 * i;
        where[i] = static_cast<uint8_t>(value >> shift);
    }
}

uint32_t GetWord(const uint8_t* where, bool bigEndian) {
    uint32_t value = 0;
    for (std::size_t i = 0; i < kWordSize; ++i) {
        const std::size_t shift = bigEndian ? 8 * (kWordSize - 1 - i) : 8 * i;
        value |= static_cast<uint32_t>(where[i]) << shift;
    }
    return value;
}

void RepairChecksums(Bytes& packet, bool bigEndian) {
    if (packet.size() < static_cast<std::size_t>(kHeaderSize)) return;
    const auto length = static_cast<int32_t>(GetWord(&packet[kLengthOffset], bigEndian));
    std::size_t payloadBytes = 0;
    if (length > 0) {
        const std::size_t available = packet.size() - kHeaderSize;
        // A zero or negative length sums no payload bytes, and a length of 10 with only 4 bytes
        // after the header sums those 4.
        payloadBytes = static_cast<std::size_t>(length) < available ? static_cast<std::size_t>(length) : available;
    }
    // The payload checksum is written first because it sits inside the header that the next sum
    // covers.
    PutWord(&packet[kPayloadChecksumOffset], 0u - ByteSum(&packet[kHeaderSize], payloadBytes), bigEndian);
    // The header checksum is zeroed so that its old value does not enter its own sum; header bytes
    // summing to 0x1234 then give 0xFFFFEDCC.
    PutWord(&packet[kHeaderChecksumOffset], 0, bigEndian);
    PutWord(&packet[kHeaderChecksumOffset], 0u - ByteSum(packet.data(), kHeaderSize), bigEndian);
}

Bytes BuildDoneReply(uint32_t commandCode, bool bigEndian) {
    Bytes reply(kHeaderSize, 0);
    std::memcpy(reply.data(), kMagic, sizeof kMagic);
    PutWord(&reply[kMarkerOffset], kByteOrderMarker, bigEndian);
    PutWord(&reply[kStatusWordOffset], kPlainStatusWord, bigEndian);
    PutWord(&reply[kCommandWordOffset], CommandWord(commandCode) | kReplyFlag, bigEndian);
    RepairChecksums(reply, bigEndian);
    return reply;
}

void AttachSerial(DeviceSession& session) {
    session.linkIsTcp = 0;
    Require(OpenComPort(session.serialHandle, 1, kFastestBaud) == 1, "the in-memory COM1 opens");
}

void AttachTcp(DeviceSession& session) {
    session.linkIsTcp = 1;
    Require(session.TcpLink.Connect(kLoopbackAddress, kDefaultInstrumentPort) == TCP_OK,
            "the in-memory socket connects");
}

}  // namespace fuzz
