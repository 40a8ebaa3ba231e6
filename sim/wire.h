#pragma once
// The instrument's side of the packet format, written independently of the
// updater's link code so that a fault on one side is not mirrored on the
// other; its constants are in sim/protocol.h.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

enum class ByteOrder { Big, Little };

// One request as the instrument took it off the wire.
struct WireRequest {
    ByteOrder order = ByteOrder::Big;  // the order its header words came in
    uint32_t commandWord = 0;
    uint32_t statusWord = 0;
    bool payloadChecksumBad = false;   // header fine, payload damaged
    std::vector<uint8_t> payload;
    uint64_t firstByteUs = 0;          // arrival of its first byte, microseconds
    size_t wireBytes = 0;              // 32 + payload length
};

uint32_t ReadWord(const uint8_t* p, ByteOrder order);
void WriteWord(uint8_t* p, uint32_t value, ByteOrder order);

// Reassembles requests from a byte stream. On the serial line anything
// before a start byte 7E is line noise and dropped; a header that fails
// its checks costs one byte and the search for the next 7E goes on.
struct RequestAssembler {
    std::vector<uint8_t> pending;
    uint64_t startUs = 0;       // arrival of pending[0], microseconds
    uint64_t lastFeedUs = 0;
    size_t droppedBytes = 0;    // noise and broken headers
};

// Adds bytes that arrived at nowUs (monotonic microseconds). A partial packet left over after a long
// gap (the host gave up on it) is dropped first.
void FeedBytes(RequestAssembler& assembler, const uint8_t* data, size_t length, uint64_t nowUs);
// Takes the next complete request off the front; false when none is complete.
bool TakeRequest(RequestAssembler& assembler, WireRequest& request);
void ClearAssembler(RequestAssembler& assembler);

// A reply ready for the wire, in the instrument's byte order.
std::vector<uint8_t> EncodeReply(ByteOrder order, uint32_t commandCode, uint32_t status,
                                 uint32_t statusWord, const std::vector<uint8_t>& payload);
// Damages a ready reply the way a noisy line would.
void BreakHeaderChecksum(std::vector<uint8_t>& reply);
void BreakPayloadChecksum(std::vector<uint8_t>& reply, ByteOrder order);

}  // namespace sim
