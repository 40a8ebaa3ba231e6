/*
 * Turns a raw byte stream into requests for the simulated instrument and builds its replies.
 * FeedBytes appends arriving bytes to a RequestAssembler. TakeRequest then skips to a start byte,
 * checks the header (magic, byte-order marker, header checksum, length bound) and, once header and
 * payload are both present, copies them out and removes them. EncodeReply writes the same layout
 * with both checksums, and the Break functions damage a finished reply in place. FeedBytes and
 * DropFront share startUs and lastFeedUs, so each request carries the arrival time of its first
 * byte.
 */
#include "sim/wire.h"

#include "sim/protocol.h"

namespace sim {
namespace {

// A request that stalls half-way for this long was abandoned by the host.
constexpr uint64_t kAbandonedPacketGapMs = 1000;

constexpr size_t kMarkerOffset = 4;
constexpr size_t kHeaderSumOffset = 8;
constexpr size_t kPayloadSumOffset = 12;
constexpr size_t kLengthOffset = 16;
constexpr size_t kStatusOffset = 20;
constexpr size_t kCommandOffset = 28;

uint32_t SumBytes(const uint8_t* p, size_t n) {
    uint32_t sum = 0;
    for (size_t i = 0; i < n; ++i) sum += p[i];
    return sum;
}

// The header checksum is the byte sum with its own field counted as zero.
uint32_t HeaderSum(const uint8_t* header) {
    // Sums the whole header, takes out the four checksum bytes and negates the rest modulo 2^32,
    // so the field's current contents never change the result; e.g. other bytes summing to 0x100
    // give 0xFFFFFF00.
    return 0u - (SumBytes(header, kHeaderSize) - SumBytes(header + kHeaderSumOffset, 4));
}

bool MarkerOrder(const uint8_t* header, ByteOrder* order) {
    // Big-endian is tried first, so a marker that reads the same both ways is taken as Big.
    if (ReadWord(header + kMarkerOffset, ByteOrder::Big) == kByteOrderMarker) {
        *order = ByteOrder::Big;
        return true;
    }
    if (ReadWord(header + kMarkerOffset, ByteOrder::Little) == kByteOrderMarker) {
        *order = ByteOrder::Little;
        return true;
    }
    return false;
}

// Checks the header at the front of pending. 1 valid, 0 broken, -1 too short.
int CheckHeader(const std::vector<uint8_t>& pending, ByteOrder* order, int32_t* length) {
    // -1 tells the caller to wait for more bytes rather than discard anything.
    if (pending.size() < static_cast<size_t>(kHeaderSize)) return -1;
    const uint8_t* h = pending.data();
    for (int i = 0; i < 4; ++i)
        if (h[i] != kMagic[i]) return 0;
    if (!MarkerOrder(h, order)) return 0;
    if (ReadWord(h + kHeaderSumOffset, *order) != HeaderSum(h)) return 0;
    *length = static_cast<int32_t>(ReadWord(h + kLengthOffset, *order));
    // The length is read unsigned, so a word with its top bit set turns negative here and is
    // refused.
    if (*length < 0 || *length > kMaxPayload) return 0;
    return 1;
}

void DropFront(RequestAssembler& a, size_t n) {
    a.pending.erase(a.pending.begin(), a.pending.begin() + static_cast<std::ptrdiff_t>(n));
    // The arrival time of the new front byte is not kept, so the time of the latest feed stands in
    // for it.
    a.startUs = a.lastFeedUs;
}

}  // namespace

uint32_t ReadWord(const uint8_t* p, ByteOrder order) {
    if (order == ByteOrder::Big)
        return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    return (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}

void WriteWord(uint8_t* p, uint32_t value, ByteOrder order) {
    for (int i = 0; i < 4; ++i) {
        int shift = order == ByteOrder::Big ? 24 - 8 * i : 8 * i;
        p[i] = static_cast<uint8_t>(value >> shift);
    }
}

void FeedBytes(RequestAssembler& a, const uint8_t* data, size_t length, uint64_t nowUs) {
    if (length == 0) return;
    // Only bytes already pending can be abandoned; the limit is compared in microseconds (1000 ms
    // is 1,000,000 µs).
    if (!a.pending.empty() && nowUs - a.lastFeedUs > uint64_t{kAbandonedPacketGapMs} * 1000u) {
        a.droppedBytes += a.pending.size();
        a.pending.clear();
    }
    // Set only on an empty buffer, so a packet spread over several feeds keeps its first byte's
    // time.
    if (a.pending.empty()) a.startUs = nowUs;
    a.lastFeedUs = nowUs;
    a.pending.insert(a.pending.end(), data, data + length);
}

bool TakeRequest(RequestAssembler& a, WireRequest& request) {
    for (;;) {
        size_t noise = 0;
        while (noise < a.pending.size() && a.pending[noise] != kMagic[0]) ++noise;
        if (noise > 0) {
            a.droppedBytes += noise;
            DropFront(a, noise);
        }
        ByteOrder order = ByteOrder::Big;
        int32_t length = 0;
        int header = CheckHeader(a.pending, &order, &length);
        if (header < 0) return false;
        if (header == 0) {
            a.droppedBytes += 1;
            // Only one byte goes, since a real start byte may lie inside the rejected header.
            DropFront(a, 1);
            continue;
        }
        size_t total = static_cast<size_t>(kHeaderSize) + static_cast<size_t>(length);
        // Nothing is removed, so the header is checked again on the next call once the payload is
        // complete.
        if (a.pending.size() < total) return false;
        const uint8_t* h = a.pending.data();
        request.order = order;
        request.commandWord = ReadWord(h + kCommandOffset, order);
        request.statusWord = ReadWord(h + kStatusOffset, order);
        request.payload.assign(h + kHeaderSize, h + total);
        uint32_t payloadSum = 0u - SumBytes(request.payload.data(), request.payload.size());
        // A payload mismatch still returns the request, with a flag set instead.
        request.payloadChecksumBad = ReadWord(h + kPayloadSumOffset, order) != payloadSum;
        request.firstByteUs = a.startUs;
        request.wireBytes = total;
        DropFront(a, total);
        return true;
    }
}

void ClearAssembler(RequestAssembler& a) {
    a.droppedBytes += a.pending.size();
    a.pending.clear();
}

std::vector<uint8_t> EncodeReply(ByteOrder order, uint32_t commandCode, uint32_t status,
                                 uint32_t statusWord, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> out(static_cast<size_t>(kHeaderSize) + payload.size(), 0);
    uint8_t* h = out.data();
    for (int i = 0; i < 4; ++i) h[i] = kMagic[i];
    WriteWord(h + kMarkerOffset, kByteOrderMarker, order);
    WriteWord(h + kPayloadSumOffset, 0u - SumBytes(payload.data(), payload.size()), order);
    WriteWord(h + kLengthOffset, static_cast<uint32_t>(payload.size()), order);
    WriteWord(h + kStatusOffset, statusWord, order);
    // commandCode fills the upper 16 bits, and any of its bits above bit 15 are shifted out.
    WriteWord(h + kCommandOffset, (commandCode << 16) | kReplyFlag | (status & kReplyStatusMask), order);
    // Written last because it covers every other header field; the payload copied afterwards does
    // not enter it.
    WriteWord(h + kHeaderSumOffset, HeaderSum(h), order);
    for (size_t i = 0; i < payload.size(); ++i) h[kHeaderSize + i] = payload[i];
    return out;
}

void BreakHeaderChecksum(std::vector<uint8_t>& reply) {
    // A nonzero XOR always changes the stored word, so the header check fails in either byte
    // order.
    if (reply.size() >= static_cast<size_t>(kHeaderSize)) reply[kHeaderSumOffset + 3] ^= 0x5A;
}

void BreakPayloadChecksum(std::vector<uint8_t>& reply, ByteOrder order) {
    if (reply.size() < static_cast<size_t>(kHeaderSize)) return;
    uint8_t* h = reply.data();
    // The order must be the one the reply was encoded in, or the XOR lands on the wrong bytes.
    WriteWord(h + kPayloadSumOffset, ReadWord(h + kPayloadSumOffset, order) ^ 0x00A5A5u, order);
    // The header must stay sound so that only the payload check fails.
    WriteWord(h + kHeaderSumOffset, HeaderSum(h), order);
}

}  // namespace sim
