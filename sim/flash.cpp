// The instrument's NOR flash: bytes can only be programmed after their block
// was erased. The first 16 KB hold the boot loader and are never erased or
// programmed by an update.
#include <cstdio>

#include "sim/protocol.h"
#include "sim/instrument.h"

namespace sim {
namespace {

constexpr uint32_t kFlashBase = 0x01000000;
constexpr uint32_t kAppStart = 0x01004000;     // first byte after the boot loader
constexpr uint32_t kSmallBlock = 0x2000;       // the first 64 KB come as 8 KB blocks
constexpr uint32_t kLargeBlock = 0x10000;
constexpr uint32_t kWholeFlashErase = 0;       // address of the one-shot erase
constexpr uint32_t kBlockSize = 64 * 1024;

struct FlashKind {
    const char* id;
    uint32_t blocks;
};
// Sizes by flash identifier, as the instrument's own flash driver knows them.
constexpr FlashKind kFlashKinds[] = {
    {"0089/8893", 16}, {"0089/8891", 32}, {"0089/8897", 64},
    {"0089/88C5", 64}, {"0020/88BB", 64}, {"3750/3750", 8},
};
constexpr uint32_t kUnknownFlashBlocks = 64;

std::string Hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", v);
    return text;
}

void FillCells(FlashModel& f, uint32_t from, uint32_t to, uint8_t cell) {
    for (uint32_t a = from; a < to; ++a) {
        f.cells[a - f.base] = cell;
        f.bytes[a - f.base] = 0xFF;
    }
}

void EraseRange(FlashModel& f, uint32_t from, uint32_t to) {
    FillCells(f, from, to, CELL_ERASED);
    if (from <= kAppStart && kAppStart < to) f.appVersionProgrammed = false;
}

}  // namespace

uint32_t FlashSizeForId(const std::string& flashId) {
    for (const FlashKind& kind : kFlashKinds)
        if (flashId.find(kind.id) != std::string::npos) return kind.blocks * kBlockSize;
    return kUnknownFlashBlocks * kBlockSize;
}

void InitFlash(FlashModel& flash, uint32_t size) {
    flash.base = kFlashBase;
    flash.size = size;
    flash.bytes.assign(size, 0x00);
    flash.cells.assign(size, CELL_OLD);
    flash.appVersionProgrammed = false;
    flash.programmedVersion = 0;
}

uint32_t EraseBlock(InstrumentState& state, uint32_t address) {
    FlashModel& f = state.flash;
    uint32_t end = f.base + f.size;
    if (address == kWholeFlashErase) {
        EraseRange(f, kAppStart, end);
        return STATUS_DONE;
    }
    if (address >= f.base && address < kAppStart) {
        state.violations.push_back("erase of the boot loader block at " + Hex(address));
        return STATUS_COMMAND;
    }
    bool smallBlock = address >= kAppStart && address < f.base + kLargeBlock &&
                      (address - f.base) % kSmallBlock == 0;
    bool largeBlock = address >= f.base + kLargeBlock && address < end &&
                      (address - f.base) % kLargeBlock == 0;
    if (!smallBlock && !largeBlock) return STATUS_INVALID;
    EraseRange(f, address, address + (smallBlock ? kSmallBlock : kLargeBlock));
    return STATUS_DONE;
}

uint32_t ProgramRecord(InstrumentState& state, uint32_t address, const uint8_t* data, size_t length) {
    FlashModel& f = state.flash;
    uint64_t end = uint64_t{address} + length;
    if (address < f.base || end > uint64_t{f.base} + f.size) return STATUS_INVALID;
    if (address < kAppStart) {
        state.violations.push_back("programming into the boot loader at " + Hex(address));
        return STATUS_COMMAND;
    }
    // A repeat of a record whose reply was lost writes the same bytes again,
    // which the flash takes without harm; any other write needs erased cells.
    for (size_t i = 0; i < length; ++i) {
        size_t at = address - f.base + i;
        bool sameAgain = f.cells[at] == CELL_PROGRAMMED && f.bytes[at] == data[i];
        if (f.cells[at] != CELL_ERASED && !sameAgain) {
            state.violations.push_back("programming unerased flash at " +
                                       Hex(address + static_cast<uint32_t>(i)));
            return STATUS_COMMAND;
        }
    }
    for (size_t i = 0; i < length; ++i) {
        f.cells[address - f.base + i] = CELL_PROGRAMMED;
        f.bytes[address - f.base + i] = data[i];
    }
    if (address == kAppStart && length >= 8 && !f.appVersionProgrammed) {
        // The image carries its version as the second word of its first record.
        f.appVersionProgrammed = true;
        f.programmedVersion = ReadWord(data + 4, ByteOrder::Big);
    }
    return STATUS_DONE;
}

}  // namespace sim
