#pragma once
// The firmware image's Motorola S-record text: decoding one line, and
// walking a whole image line by line by the rules of the flash programming.
// The walk sends nothing itself, so the same rules serve the programming,
// the check of the package at start-up and the check when it is built.
#include <cstdint>

inline constexpr int kSrecMaxLine = 514;
inline constexpr int kSrecMaxData = 250;

struct SrecRecord {
    char type = 0;
    int count = 0;
    int dataLength = 0;
    uint32_t address = 0;
    uint8_t data[kSrecMaxData] = {};
    uint8_t checksum = 0;
};

// Why a line, or the image around it, is refused.
enum class SrecFault {
    None,
    EmptyLine,
    NoLeadingS,
    NotHexDigit,
    RecordCut,
    CountBelowFive,
    WrongChecksum,
    AfterChecksum,
    LineTooLong,
    LineEndMissing,
    LineEndNotCrLf,
};

// 1 (accepted) or 0 (rejected); fills the record.
int SrecDecodeLine(const char* line, SrecRecord& record);
// The same decode, with the reason of a rejection.
SrecFault SrecDecodeLineFault(const char* line, SrecRecord& record);
// "the checksum is wrong" and the like, for messages.
const char* SrecFaultText(SrecFault fault);

// Called for each accepted line in image order, with the characters of the
// image still to come; returns 1 to go on, 0 to end the walk.
using SrecLineHandler = int (*)(const SrecRecord& record, uint32_t remaining, void* context);

struct SrecWalk {
    int stopped = 0;                  // the handler ended the walk
    uint32_t line = 0;                // the refused line (from 1), or the last one walked
    SrecFault fault = SrecFault::None;  // None when every line was accepted
};

// Cuts the image into lines of at most kSrecMaxLine characters, each ended
// by two characters that are skipped whatever they are, and decodes each.
// A line that is refused because the line before it was not ended by CR LF
// (which shifts every later line) is reported as that earlier line's fault.
SrecWalk WalkSrecImage(const uint8_t* image, uint32_t length, SrecLineHandler handler, void* context);
