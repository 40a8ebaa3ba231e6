// Header byte order and checksums of the instrument's packets.
#include "link/packet.h"

#include <bit>
#include <cstddef>
#include <cstring>

namespace {

// The seven words fill bytes 4 to 31, after the four magic bytes, which are never reordered.
constexpr int kHeaderWordCount = 7;
constexpr int kFirstWordOffset = 4;
constexpr int kWordSize = 4;

uint32_t ByteSum(const uint8_t* data, int count) {
    uint32_t sum = 0;
    for (int i = 0; i < count; ++i) sum += data[i];
    return sum;
}

}  // namespace

void SwapHeaderWords(Packet& packet, int swapBytes) {
    // The link order is big-endian while swapBytes is 1; only a host whose
    // order differs from the link's needs to turn the words round.
    bool hostIsBig = std::endian::native == std::endian::big;
    // Nothing to do when host and link already agree, e.g. swapBytes 1 on a big-endian host or
    // swapBytes 0 on a little-endian one.
    if ((swapBytes == 1) == hostIsBig) return;
    auto* bytes = reinterpret_cast<uint8_t*>(&packet.header);
    for (std::ptrdiff_t i = 0; i < kHeaderWordCount; ++i) {
        uint8_t* at = bytes + kFirstWordOffset + i * kWordSize;
        uint32_t word;
        // memcpy reads and writes the word without an unaligned or aliased pointer access.
        std::memcpy(&word, at, kWordSize);
        word = SwapWord(word);
        std::memcpy(at, &word, kWordSize);
    }
}

uint32_t HeaderChecksum(Packet& packet) {
    // The field is cleared first so the sum never includes an old checksum; the returned value
    // plus the byte sum then wraps to 0.
    packet.header.headerChecksum = 0;
    return 0u - ByteSum(reinterpret_cast<const uint8_t*>(&packet.header), kHeaderSize);
}

uint32_t PayloadChecksum(const Packet& packet) {
    int32_t length = packet.header.payloadLength;
    if (length <= 0) return 0;
    if (length > kMaxPayload) length = kMaxPayload;
    return 0u - ByteSum(packet.payload, length);
}

void PutLinkWord(uint8_t* where, uint32_t value, int swapBytes) {
    for (int i = 0; i < kWordSize; ++i) {
        // With swapBytes 1 the high byte goes first: 0x04030201 is stored as 04 03 02 01;
        // otherwise as 01 02 03 04.
        int shift = swapBytes == 1 ? 24 - 8 * i : 8 * i;
        where[i] = static_cast<uint8_t>(value >> shift);
    }
}

uint32_t GetLinkWord(const uint8_t* where, int swapBytes) {
    uint32_t value = 0;
    for (int i = 0; i < kWordSize; ++i) {
        int shift = swapBytes == 1 ? 24 - 8 * i : 8 * i;
        value |= static_cast<uint32_t>(where[i]) << shift;
    }
    return value;
}
