#pragma once
// The packet format as the instrument knows it, written down on this side
// from the protocol's packet table and kept apart from the updater's link
// code: a wrong value on either side then shows as an exchange that fails,
// instead of being mirrored by the other side.
#include <cstdint>

namespace sim {

// Every packet: a 32-byte header, then at most 16384 payload bytes.
inline constexpr int kHeaderSize = 32;
inline constexpr int kMaxPayload = 16384;

// Header bytes 0..3, never reordered: tilde, tilde, underscore, equals.
inline constexpr uint8_t kMagic[4] = {0x7E, 0x7E, 0x5F, 0x3D};
// Header word at offset 4; it reads 04 03 02 01 on the wire from a big-endian
// sender and 01 02 03 04 from a little-endian one.
inline constexpr uint32_t kByteOrderMarker = 0x04030201u;

// Command word: code in bits 31..16; in a reply 0x01 in bits 15..8 and the
// status in bits 7..0.
inline constexpr uint32_t kReplyFlag = 0x00000100u;
inline constexpr uint32_t kReplyStatusMask = 0x000000FFu;

// The requests the instrument carries out.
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

// Reply statuses.
inline constexpr uint32_t STATUS_DONE = 0;
inline constexpr uint32_t STATUS_CHECKSUM = 1;
inline constexpr uint32_t STATUS_INVALID = 2;
inline constexpr uint32_t STATUS_UNSUPPORTED = 3;
inline constexpr uint32_t STATUS_COMMAND = 5;

// The status word of a reply: device code in the upper half, state bits below.
inline constexpr uint32_t kDeviceCodeMask = 0xFFFF0000u;
inline constexpr uint32_t kStatusInApplication = 1u << 2;
inline constexpr uint32_t kStatusPowerA = 1u << 3;
inline constexpr uint32_t kStatusPowerB = 1u << 4;
inline constexpr uint32_t kStatusFormatNeededA = 1u << 6;
inline constexpr uint32_t kStatusFormatNeededB = 1u << 7;

}  // namespace sim
