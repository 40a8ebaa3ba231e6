// Replacing the instrument's application firmware: erase, then program the
// S-records of the image one exchange at a time.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "report/console.h"
#include "report/progress.h"
#include "link/exchange.h"
#include "ops/adapter_hold.h"
#include "ops/error_counters.h"
#include "ops/flash.h"
#include "platform/clock.h"

namespace {

// Erasing a 64 KB block of the older Intel parts takes seconds; the whole
// small flash far longer.
constexpr uint32_t kEraseTimeoutMs = 30000;
constexpr unsigned kEraseTries = 3;
constexpr unsigned kWholeFlashEraseTries = 1;
constexpr uint32_t kFlashRecordTimeoutMs = 5000;
constexpr unsigned kFlashRecordTries = 3;
constexpr int kProgressEveryLines = 50;

// The adapter's hold (ops/adapter_hold.h) is judged on the records after
// the first ones past the erase (the line and the instrument settle then),
// over a window long enough that a few exchanges held up say nothing.
constexpr int kHoldWarmUpRecords = 20;
constexpr int kHoldWindowRecords = 200;
constexpr uint64_t kRecordAddressSize = 4;
constexpr uint64_t kUsPerMs = 1000;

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

// What the serial adapter adds to each record's round trip: measured over
// a window of records, then said once.
struct AdapterHold {
    uint32_t baud = 0;  // 0: not a serial link, nothing is measured
    int recordsSent = 0;
    int recordsInImage = 0;
    int measured = 0;
    int32_t excessUs[kHoldWindowRecords] = {};
    bool judged = false;
};

int CountImageRecord(const SrecRecord& record, uint32_t, void* context) {
    if (record.type == '3') ++*static_cast<int*>(context);
    return 1;
}

// The hold as the median of the window; says it when it is over the
// threshold, with what it costs the records still to send.
void JudgeAdapterHold(AdapterHold& hold) {
    hold.judged = true;
    const uint32_t holdUs = AdapterHoldUs(hold.excessUs, kHoldWindowRecords);
    if (holdUs == 0) return;
    const uint64_t recordsLeft = static_cast<uint64_t>(std::max(hold.recordsInImage - hold.recordsSent, 0));
    LogAdapterHold(holdUs, recordsLeft * holdUs / kUsPerMs, "this update takes");
}

// One record's round trip: its excess over the wire time of the request
// and the bare reply. Exchanges that met an error status measure the
// trouble, not the adapter, and are left out; a try that went unanswered
// costs its timeout and lands far above the median.
void NoteRecordTrip(AdapterHold& hold, const SrecRecord& record, uint32_t tookMs, bool clean) {
    ++hold.recordsSent;
    if (hold.baud == 0 || hold.judged || !clean || hold.recordsSent <= kHoldWarmUpRecords) return;
    const uint64_t bytes = kHeaderSize + kRecordAddressSize + static_cast<uint64_t>(record.dataLength) + kHeaderSize;
    hold.excessUs[hold.measured++] = ExchangeExcessUs(tookMs, bytes, hold.baud);
    if (hold.measured == kHoldWindowRecords) JudgeAdapterHold(hold);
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
    AdapterHold hold;
};

int ProgramRecord(Programming& programming, const SrecRecord& record) {
    DeviceSession& session = *programming.session;
    // Once the hold is judged (or over TCP) a record is only sent.
    if (programming.hold.baud == 0 || programming.hold.judged) return SendFlashRecord(session, record);
    const int errorsBefore = ErrorCount(session);
    const uint32_t start = platform::TickCount();
    if (!SendFlashRecord(session, record)) return 0;
    const bool clean = ErrorCount(session) == errorsBefore;
    NoteRecordTrip(programming.hold, record, platform::TickCount() - start, clean);
    return 1;
}

int ProgramLine(const SrecRecord& record, uint32_t remaining, void* context) {
    auto& programming = *static_cast<Programming*>(context);
    DeviceSession& session = *programming.session;
    if (record.type == '3' && !ProgramRecord(programming, record)) {
        return 0;
    }
    if (++programming.linesSinceProgress == kProgressEveryLines) {
        StatusPrint("%s %07d Errors:%d", programming.label, static_cast<int>(remaining), ErrorCount(session));
        ShowFirmwareProgress(programming.length - remaining, programming.length);
        programming.linesSinceProgress = 0;
    }
    return 1;
}

// The erased area as the image walk sees it: from the first erased address
// up to end (excluded), or with no end known for a flash erased whole.
struct ErasedArea {
    uint32_t first = kFirstErasedAddress;
    uint64_t end = 0;
    bool endKnown = false;
    // The first record outside, once found.
    uint32_t address = 0;
    int dataLength = 0;
};

int RecordInsideErasedArea(const SrecRecord& record, uint32_t, void* context) {
    auto& area = *static_cast<ErasedArea*>(context);
    if (record.type != '3') return 1;
    const uint64_t end = uint64_t{record.address} + static_cast<uint64_t>(record.dataLength);
    if (record.address >= area.first && (!area.endKnown || end <= area.end)) return 1;
    area.address = record.address;
    area.dataLength = record.dataLength;
    return 0;
}

void DescribeRecordOutside(const DeviceSession& session, const ErasedArea& area, uint32_t line,
                           char (&reason)[kFlashFitTextSize]) {
    char written[48];
    if (area.dataLength > 0) {
        const uint64_t last = uint64_t{area.address} + static_cast<uint64_t>(area.dataLength) - 1;
        std::snprintf(written, sizeof written, "0x%08X to 0x%08llX", area.address,
                      static_cast<unsigned long long>(last));
    } else {
        std::snprintf(written, sizeof written, "0x%08X", area.address);
    }
    char erased[48];
    if (area.endKnown) {
        std::snprintf(erased, sizeof erased, "0x%08X to 0x%08X", area.first, static_cast<unsigned>(area.end - 1));
    } else {
        std::snprintf(erased, sizeof erased, "0x%08X on", area.first);
    }
    std::snprintf(reason, sizeof reason, "line %u writes %s, outside %s, the area erased on the %s flash",
                  static_cast<unsigned>(line), written, erased, session.flashType);
}

}  // namespace

int IsFlashErasable(const DeviceSession& session) { return session.flashBlocks > 0 ? 1 : 0; }

int ImageFitsFlash(const DeviceSession& session, const uint8_t* image, uint32_t length,
                   char (&reason)[kFlashFitTextSize]) {
    reason[0] = '\0';
    if (!IsFlashErasable(session)) return 1;
    ErasedArea area;
    // The whole-flash erase says nothing of where the flash ends.
    area.endKnown = session.flashBlocks != kWholeFlashBlocks;
    area.end = uint64_t{kFlashBase} + uint64_t{kLargeBlockSize} * static_cast<uint64_t>(session.flashBlocks);
    const SrecWalk walk = WalkSrecImage(image, length, RecordInsideErasedArea, &area);
    if (walk.stopped) {
        DescribeRecordOutside(session, area, walk.line, reason);
        return 0;
    }
    if (walk.fault != SrecFault::None) {
        std::snprintf(reason, sizeof reason, "line %u: %s", static_cast<unsigned>(walk.line),
                      SrecFaultText(walk.fault));
        return 0;
    }
    return 1;
}

int CheckImageFitsFlash(const DeviceSession& session, const uint8_t* image, uint32_t length) {
    char reason[kFlashFitTextSize];
    if (ImageFitsFlash(session, image, length, reason)) return 1;
    // Erasing first would leave the instrument without an application, and
    // a rerun would do the same: the image is refused while nothing is lost.
    LogPrint("ERROR: The firmware image does not fit this instrument: %s. Nothing was erased.\n", reason);
    return 0;
}

int EraseFlash(DeviceSession& session) {
    ClearErrorCounters(session);
    if (!IsFlashErasable(session)) {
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
    Programming programming{&session, label, 0, length, {}};
    programming.hold.baud = SerialBaud(session);
    if (programming.hold.baud != 0) WalkSrecImage(image, length, CountImageRecord, &programming.hold.recordsInImage);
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
