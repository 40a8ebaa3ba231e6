// Replacing the instrument's application firmware: erase, then program the
// S-records of the image one exchange at a time.
#include <cstring>

#include "app/console.h"
#include "app/progress.h"
#include "link/exchange.h"
#include "ops/error_counters.h"
#include "ops/flash.h"

namespace {

// Erasing a 64 KB block of the older Intel parts takes seconds; the whole
// small flash far longer.
constexpr uint32_t kEraseTimeoutMs = 30000;
constexpr unsigned kEraseTries = 3;
constexpr unsigned kWholeFlashEraseTries = 1;
constexpr uint32_t kFlashRecordTimeoutMs = 5000;
constexpr unsigned kFlashRecordTries = 3;
constexpr int kProgressEveryLines = 50;

// The boot loader lives in the first 16 KB and is never erased; the rest of
// the first 64 KB is six 8 KB parameter blocks, then come the 64 KB blocks.
constexpr uint32_t kFlashBase = 0x01000000u;
constexpr uint32_t kFirstErasedAddress = 0x01004000u;
constexpr uint32_t kSmallBlockSize = 0x2000u;
constexpr uint32_t kLargeBlockSize = 0x10000u;
constexpr uint32_t kFirstLargeBlock = kFlashBase + kLargeBlockSize;
constexpr int kWholeFlashBlocks = 1;
constexpr uint32_t kWholeFlashAddress = 0;

int EraseBlock(DeviceSession& session, uint32_t address, unsigned tries) {
    BeginRequest(session, CMD_ERASE_FLASH, 4);
    PutLinkWord(session.txPacket.payload, address, session.swapBytes);
    if (!Transmit(session, kEraseTimeoutMs, tries)) {
        LogPrint("EraseFlash: %s          \n", session.lastError);
        return 0;
    }
    return 1;
}

int SendFlashRecord(DeviceSession& session, const SrecRecord& record) {
    BeginRequest(session, CMD_FLASH_RECORD, 4 + record.dataLength);
    PutLinkWord(session.txPacket.payload, record.address, session.swapBytes);
    std::memcpy(session.txPacket.payload + 4, record.data, static_cast<std::size_t>(record.dataLength));
    if (!Transmit(session, kFlashRecordTimeoutMs, kFlashRecordTries)) {
        LogPrint("ERROR: ProgramFlash: FLASH_RECORD: %s          \n", session.lastError);
        return 0;
    }
    return 1;
}

// ProgramFlash's side of the image walk: each S3 record goes to the
// instrument, and every 50 lines the progress line shows what is left.
struct Programming {
    DeviceSession* session;
    const char* label;
    int linesSinceProgress;
    uint32_t length;
};

int ProgramLine(const SrecRecord& record, uint32_t remaining, void* context) {
    auto& programming = *static_cast<Programming*>(context);
    DeviceSession& session = *programming.session;
    if (record.type == '3' && !SendFlashRecord(session, record)) {
        return 0;
    }
    if (++programming.linesSinceProgress == kProgressEveryLines) {
        StatusPrint("%s %07d Errors:%d", programming.label, static_cast<int>(remaining), ErrorCount(session));
        ShowFirmwareProgress(programming.length - remaining, programming.length);
        programming.linesSinceProgress = 0;
    }
    return 1;
}

}  // namespace

int EraseFlash(DeviceSession& session) {
    ClearErrorCounters(session);
    if (session.flashBlocks <= 0) {
        return 0;  // unknown flash: nothing may be erased
    }
    if (session.flashBlocks == kWholeFlashBlocks) {
        return EraseBlock(session, kWholeFlashAddress, kWholeFlashEraseTries);
    }
    for (uint32_t address = kFirstErasedAddress; address < kFirstLargeBlock; address += kSmallBlockSize) {
        if (!EraseBlock(session, address, kEraseTries)) {
            return 0;
        }
        StatusPrint("Erasing Flash: %d          ", static_cast<int>(address));
    }
    for (int i = 1; i < session.flashBlocks; ++i) {
        uint32_t address = kFirstLargeBlock + static_cast<uint32_t>(i - 1) * kLargeBlockSize;
        if (!EraseBlock(session, address, kEraseTries)) {
            return 0;
        }
        StatusPrint("Erasing Flash: %d", static_cast<int>(address));
    }
    LogPrint("Flash Erased Successfully. Ec:%d Ee:%d Ei:%d Es:%d Eu:%d          \n", session.Ec,
             session.Ee, session.Ei, session.Es, session.Eu);
    return 1;
}

int ProgramFlash(DeviceSession& session, const uint8_t* image, uint32_t length, const char* label) {
    ClearErrorCounters(session);
    Programming programming{&session, label, 0, length};
    ShowFirmwareProgress(0, length);
    const SrecWalk walk = WalkSrecImage(image, length, ProgramLine, &programming);
    if (walk.stopped) {
        return 0;  // the refused record has been logged
    }
    if (walk.fault != SrecFault::None) {
        LogPrint("ERROR: ProgramFlash: SREC Decode Line Failed          \n");
        return 0;
    }
    LogPrint("%s Done Ec:%d Ee:%d Ei:%d Es:%d Eu:%d          \n", label, session.Ec, session.Ee,
             session.Ei, session.Es, session.Eu);
    return 1;
}
