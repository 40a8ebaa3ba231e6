#pragma once
// The instrument's packet: a 32-byte header followed by up to 16384 payload
// bytes. Seven header words travel in the instrument's byte order.
#include <cstdint>

inline constexpr int kMaxPayload = 16384;
inline constexpr int kHeaderSize = 32;

struct PacketHeader {
    uint8_t magic[4];           // 7E 7E 5F 3D
    uint32_t byteOrderMarker;   // 0x04030201
    uint32_t headerChecksum;
    uint32_t payloadChecksum;
    int32_t payloadLength;
    uint32_t statusWord;
    uint32_t reserved;
    uint32_t commandWord;       // code << 16 | reply flag 0x100 | status
};
static_assert(sizeof(PacketHeader) == kHeaderSize, "the header is 32 bytes on the wire");

struct Packet {
    PacketHeader header;
    uint8_t payload[kMaxPayload];
};
static_assert(sizeof(Packet) == kHeaderSize + kMaxPayload, "no padding between header and payload");

inline constexpr uint8_t kMagic[4] = {0x7E, 0x7E, 0x5F, 0x3D};
inline constexpr uint32_t kByteOrderMarker = 0x04030201u;
inline constexpr uint32_t kHostStatusWord = 0x80010000u;
inline constexpr uint32_t kReplyFlag = 0x100u;
inline constexpr uint32_t kReplyFlagMask = 0xFF00u;
inline constexpr uint32_t kReplyStatusMask = 0xFFu;

// Command codes; the command word is code * 0x10000.
inline constexpr uint32_t CMD_PING = 0x0000;
inline constexpr uint32_t CMD_WHO_ARE_YOU = 0x0001;
inline constexpr uint32_t CMD_RESET = 0x0100;
inline constexpr uint32_t CMD_FLASH_RECORD = 0x0101;
inline constexpr uint32_t CMD_ERASE_FLASH = 0x0102;
inline constexpr uint32_t CMD_FILE_WRITE = 0x0111;
inline constexpr uint32_t CMD_FILE_COMMIT = 0x0112;
inline constexpr uint32_t CMD_FILE_SIZE = 0x0114;
inline constexpr uint32_t CMD_FILE_READ = 0x0115;
inline constexpr uint32_t CMD_FORMAT = 0x0117;
inline constexpr uint32_t CMD_READ_OPT_MEM = 0x011A;
inline constexpr uint32_t CMD_WRITE_OPT_MEM = 0x011B;
inline constexpr uint32_t CMD_SET_DATE_TIME = 0x0134;
inline constexpr uint32_t CMD_UPDATE_STATE = 0x0138;
inline constexpr uint32_t CMD_SET_BAUD = 0x0145;

inline constexpr uint32_t CommandWord(uint32_t code) { return code << 16; }

// Reply status codes (low byte of a reply's command word).
inline constexpr uint32_t STATUS_DONE = 0;
inline constexpr uint32_t STATUS_CHECKSUM = 1;
inline constexpr uint32_t STATUS_INVALID = 2;
inline constexpr uint32_t STATUS_UNSUPPORTED = 3;
inline constexpr uint32_t STATUS_COMMAND = 5;

// Status-word bits of a reply.
inline constexpr uint32_t kDeviceCodeMask = 0xFFFF0000u;
inline constexpr uint32_t kStatusInApplication = 1u << 2;
inline constexpr uint32_t kStatusPowerA = 1u << 3;
inline constexpr uint32_t kStatusPowerB = 1u << 4;
inline constexpr uint32_t kStatusFormatNeededA = 1u << 6;
inline constexpr uint32_t kStatusFormatNeededB = 1u << 7;

// 32-bit byte reversal.
inline constexpr uint32_t SwapWord(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

// Converts the seven header words between host order and the link's order
// (big-endian when swapBytes is 1). Its own inverse.
void SwapHeaderWords(Packet& packet, int swapBytes);
// Zeroes the header-checksum field and returns 0 minus the sum of the 32
// header bytes.
uint32_t HeaderChecksum(Packet& packet);
// 0 minus the sum of the payload bytes; the length (host order) is clamped
// to the payload area, and 0 or less gives 0.
uint32_t PayloadChecksum(const Packet& packet);

// A 32-bit payload number in the link's byte order, and back.
void PutLinkWord(uint8_t* where, uint32_t value, int swapBytes);
uint32_t GetLinkWord(const uint8_t* where, int swapBytes);
