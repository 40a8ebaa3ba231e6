// Reply reception: Transmit and GetPacket over the serial and the TCP code
// paths, with whatever bytes the far end sends after each request.
//
// The input chooses the link, the request (a ping re-detects the byte
// order), whether an earlier request of another command went unanswered
// (so that replies naming it are passed over as late), the starting byte
// order, the tries, the timeout and the clock's starting point (to cross
// its wrap), then gives one stretch of bytes per try. A stretch may have its checksums made to hold and its payload
// padded out to its length field, so that the fuzzer also reaches what
// lies behind the checksum tests: long and negative lengths, every status
// byte, the reply flag.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "link/exchange.h"
#include "link/serial_link.h"
#include "ops/control.h"
#include "ops/files.h"
#include "ops/identify.h"
#include "platform/memory/memory_platform.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr uint32_t kTimeoutsMs[] = {100, 1000, 3000, 30000};
constexpr unsigned kMostTries = 3;
constexpr std::size_t kLongestStretch = 512;
// Padding goes a little past the payload area, so over-long lengths arrive
// complete too.
constexpr int32_t kLongestPadding = kMaxPayload + 16;
constexpr std::size_t kMostChunkLimit = 40;
// What one try may cost on the fake clock beyond its timeout: the last TCP
// poll (1.5 s), the pause after a failed try and the readings around them.
constexpr uint32_t kTrySlackMs = 2000;
constexpr const char* kUntouched = "untouched";
// The earlier request left unanswered, and how long it was waited for.
constexpr uint32_t kEarlierCode = CMD_FILE_SIZE;
constexpr uint32_t kEarlierTimeoutMs = 100;

// Besides the bare exchange, the operations that read a reply's payload:
// each must take only what the reply holds, however long its length says
// it is, and never write past the place it fills.
enum class Operation { Exchange, Identify, FileSize, FileHeader, OptionMemory };
constexpr Operation kOperations[] = {Operation::Exchange, Operation::Identify, Operation::FileSize,
                                     Operation::FileHeader, Operation::OptionMemory};
constexpr std::size_t kFourBytes = 4;

struct Feed {
    std::vector<fuzz::Bytes> stretches;
    std::size_t next = 0;
    bool tcp = false;
};

// Each request (anything of header size: not the one-byte wake-up) is
// answered with the next stretch.
void AnswerWithNextStretch(const uint8_t*, std::size_t length, void* context) {
    auto* feed = static_cast<Feed*>(context);
    if (length < static_cast<std::size_t>(kHeaderSize) || feed->next >= feed->stretches.size()) return;
    const fuzz::Bytes& stretch = feed->stretches[feed->next++];
    if (feed->tcp) {
        platform::memory::QueueSocketInput(stretch.data(), stretch.size());
    } else {
        platform::memory::QueueSerialInput(stretch.data(), stretch.size());
    }
}

void PadToLengthField(fuzz::Bytes& stretch, bool bigEndian) {
    if (stretch.size() < static_cast<std::size_t>(kHeaderSize)) return;
    int32_t length = static_cast<int32_t>(fuzz::GetWord(&stretch[fuzz::kLengthOffset], bigEndian));
    if (length <= 0) return;
    if (length > kLongestPadding) length = kLongestPadding;
    const std::size_t wanted = kHeaderSize + static_cast<std::size_t>(length);
    if (stretch.size() < wanted) stretch.resize(wanted, stretch.back());
}

fuzz::Bytes TakeStretch(FuzzedDataProvider& in) {
    const bool repair = in.ConsumeBool();
    const bool pad = in.ConsumeBool();
    const bool bigEndian = in.ConsumeBool();
    const std::string text = in.ConsumeRandomLengthString(kLongestStretch);
    fuzz::Bytes stretch(text.begin(), text.end());
    if (pad) PadToLengthField(stretch, bigEndian);
    if (repair) fuzz::RepairChecksums(stretch, bigEndian);
    return stretch;
}

// owedWaitMs: how long the exchange may first wait for the replies an
// earlier, unanswered request may still send (0 when none went unanswered).
void CheckOutcome(const DeviceSession& s, int result, unsigned tries, uint32_t elapsed, uint32_t timeoutMs,
                  uint32_t owedWaitMs, std::size_t sent) {
    fuzz::Require(result == 0 || result == 1, "Transmit returns 1 or 0");
    fuzz::RequireTextsTerminated(s);
    fuzz::Require(s.Ec + s.Ei + s.Es + s.Ee + s.Eu <= static_cast<int>(tries), "at most one error count per try");
    const uint32_t owedWait = tries > 0 && owedWaitMs > 0 ? owedWaitMs + kTrySlackMs : 0;
    fuzz::Require(elapsed <= owedWait + tries * (timeoutMs + kTrySlackMs),
                  "every try ends at its timeout, and so does the wait for an earlier request's reply");
    if (tries == 0) {
        fuzz::Require(result == 0, "no tries, no success");
        fuzz::Require(std::strcmp(s.lastError, kUntouched) == 0, "no tries leave lastError alone");
        fuzz::Require(sent == 0, "no tries send nothing");
    }
    if (result != 1) return;
    const PacketHeader& h = s.rxPacket.header;
    fuzz::Require(std::strcmp(s.lastError, "Transmit:None") == 0, "success reads Transmit:None");
    fuzz::Require((h.commandWord & (kReplyFlagMask | kReplyStatusMask)) == kReplyFlag,
                  "success only with the reply flag and status 0");
    // Whatever command code it names: the instrument need not echo it.
    fuzz::Require(h.payloadLength <= kMaxPayload, "an accepted payload fits the payload area");
    if (h.payloadLength <= 0) {
        fuzz::Require(s.rxPacket.payload[0] == 0, "an empty payload reads as an empty text");
    } else if (h.payloadLength < kMaxPayload) {
        fuzz::Require(s.rxPacket.payload[h.payloadLength] == 0, "a short payload is NUL-terminated");
    }
}

// With QSA_FUZZ_VERBOSE set, says what an input did (for checking seeds).
void ShowOutcome(const char* operation, int result, const DeviceSession& s, uint32_t elapsed) {
    if (std::getenv("QSA_FUZZ_VERBOSE") == nullptr) return;
    std::fprintf(stderr, "%s result=%d swapBytes=%d elapsed=%u model=%s lastError=%s\n", operation, result,
                 s.swapBytes, elapsed, s.model, s.lastError);
}

void RunOperation(Operation operation, DeviceSession& s) {
    // Each destination is a block of exactly its size, so a write past it
    // is caught.
    std::unique_ptr<uint8_t[]> four(new uint8_t[kFourBytes]);
    int result = 0;
    switch (operation) {
        case Operation::Identify:
            result = WhoAreYou(s);
            break;
        case Operation::FileSize:
            QueryFileSize(s, "a:source.sqsa");
            result = 1;
            break;
        case Operation::FileHeader:
            result = ReadFileHeader(s, four.get());
            break;
        case Operation::OptionMemory:
            result = ReadOptMem(s, four.get());
            break;
        case Operation::Exchange:
            break;
    }
    ShowOutcome("operation", result, s, 0);
    fuzz::Require(result == 0 || result == 1, "an operation returns 1 or 0");
    fuzz::RequireTextsTerminated(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    Feed feed;
    feed.tcp = in.ConsumeBool();
    const bool ping = in.ConsumeBool();
    const int startOrder = in.ConsumeBool() ? 1 : 0;
    const unsigned tries = in.ConsumeIntegralInRange<unsigned>(0, kMostTries);
    const uint32_t timeoutMs = in.PickValueInArray(kTimeoutsMs);
    const uint32_t startTick = in.ConsumeIntegral<uint32_t>();
    const bool closesWhenDrained = in.ConsumeBool();
    const std::size_t chunkLimit = in.ConsumeIntegralInRange<std::size_t>(0, kMostChunkLimit);
    const Operation operation = ping ? Operation::Exchange : in.PickValueInArray(kOperations);
    // A TCP link that was dropped before the request must be connected
    // again, and a refused connection is a failed send.
    const bool dropped = feed.tcp && in.ConsumeBool();
    const bool connectFails = dropped && in.ConsumeBool();
    const bool earlierUnanswered = in.ConsumeBool();
    for (unsigned i = 0; i < tries && in.remaining_bytes() > 0; ++i) feed.stretches.push_back(TakeStretch(in));

    platform::memory::Reset(startTick);
    platform::memory::SetSocketClosesWhenDrained(closesWhenDrained);
    platform::memory::SetSocketChunkLimit(chunkLimit);
    auto session = std::make_unique<DeviceSession>();
    if (feed.tcp) {
        fuzz::AttachTcp(*session);
    } else {
        fuzz::AttachSerial(*session);
    }
    if (earlierUnanswered) {
        // Nobody answers yet: the request goes unanswered on this link.
        BeginRequest(*session, kEarlierCode, 0);
        Transmit(*session, kEarlierTimeoutMs, 1);
    }
    const std::size_t sentBefore = platform::memory::SerialBytesWritten() + platform::memory::SocketBytesWritten();
    if (dropped) CloseLink(*session);
    platform::memory::SetSocketConnectFails(connectFails);
    platform::memory::SetResponder(AnswerWithNextStretch, &feed);
    session->swapBytes = startOrder;
    SetLastError(*session, "%s", kUntouched);
    const uint32_t requestCode = ping ? CMD_PING : CMD_WHO_ARE_YOU;
    BeginRequest(*session, requestCode, 0);

    if (operation != Operation::Exchange) {
        RunOperation(operation, *session);
        platform::memory::SetResponder(nullptr, nullptr);
        return 0;
    }
    const uint32_t before = platform::memory::CurrentTick();
    const int result = Transmit(*session, timeoutMs, tries);
    const uint32_t elapsed = platform::memory::CurrentTick() - before;
    ShowOutcome("Transmit", result, *session, elapsed);
    const std::size_t sent =
        platform::memory::SerialBytesWritten() + platform::memory::SocketBytesWritten() - sentBefore;
    CheckOutcome(*session, result, tries, elapsed, timeoutMs, earlierUnanswered && !dropped ? kEarlierTimeoutMs : 0,
                 sent);
    if (connectFails && tries > 0) {
        fuzz::Require(result == 0 && std::strcmp(session->lastError, "Transmit:SendPacket Error") == 0,
                      "a link that cannot be connected again fails the send");
        fuzz::Require(sent == 0, "nothing goes out without a connection");
    }
    platform::memory::SetResponder(nullptr, nullptr);
    return 0;
}
