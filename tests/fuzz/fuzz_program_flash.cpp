// The line walk of ProgramFlash over an arbitrary image, with an instrument
// that acknowledges every request.
//
// The image is the fuzzer's own buffer, exactly its size and not
// NUL-terminated, as the package hands it over, so any read past its end is
// caught. Every request that reaches the wire must be a well-formed flash
// record: the right command, a length between the bare address and the
// largest record, and exactly as many bytes as that length says. And the
// check that the package gets before anything is sent must refuse a line
// of exactly the images that the programming refuses part way.
#include <cstring>
#include <memory>

#include "ops/error_counters.h"
#include "ops/flash.h"
#include "package/image_check.h"
#include "platform/memory/memory_platform.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr bool kBigEndian = true;  // the order a fresh session speaks
constexpr int32_t kAddressBytes = 4;

struct Tally {
    std::size_t records = 0;
};

void AcknowledgeFlashRecord(const uint8_t* data, std::size_t length, void* context) {
    if (length < static_cast<std::size_t>(kHeaderSize)) return;  // the wake-up byte
    fuzz::Require(std::memcmp(data, kMagic, sizeof kMagic) == 0, "a request starts with the magic");
    fuzz::Require(fuzz::GetWord(data + fuzz::kCommandWordOffset, kBigEndian) == CommandWord(CMD_FLASH_RECORD),
                  "only flash records are sent");
    const auto payloadLength = static_cast<int32_t>(fuzz::GetWord(data + fuzz::kLengthOffset, kBigEndian));
    fuzz::Require(payloadLength >= kAddressBytes && payloadLength <= kAddressBytes + kSrecMaxData,
                  "a flash record carries its address and at most 250 data bytes");
    fuzz::Require(length == static_cast<std::size_t>(kHeaderSize + payloadLength),
                  "a request is as long as its length field says");
    ++static_cast<Tally*>(context)->records;
    const fuzz::Bytes reply = fuzz::BuildDoneReply(CMD_FLASH_RECORD, kBigEndian);
    platform::memory::QueueSerialInput(reply.data(), reply.size());
}

std::size_t CountS3Marks(const uint8_t* data, std::size_t size) {
    std::size_t marks = 0;
    for (std::size_t i = 0; i + 1 < size; ++i) {
        if (data[i] == 'S' && data[i + 1] == '3') ++marks;
    }
    return marks;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    platform::memory::Reset();
    auto session = std::make_unique<DeviceSession>();
    fuzz::AttachSerial(*session);
    Tally tally;
    platform::memory::SetResponder(AcknowledgeFlashRecord, &tally);

    const int result = ProgramFlash(*session, data, static_cast<uint32_t>(size), "application.mot");
    fuzz::Require(result == 0 || result == 1, "ProgramFlash returns 1 or 0");
    fuzz::Require(ErrorCount(*session) == 0, "acknowledged records count no errors");
    fuzz::Require(tally.records <= CountS3Marks(data, size), "one request per S3 line at most");
    fuzz::RequireTextsTerminated(*session);
    ImageVerdict verdict;
    CheckFirmwareImage(data, static_cast<uint32_t>(size), 0, verdict);
    fuzz::Require(verdict.linesSound == result, "the image check refuses a line when the programming does");
    fuzz::Require(verdict.linesSound || verdict.line > 0, "a refused line is named");
    platform::memory::SetResponder(nullptr, nullptr);
    return 0;
}
