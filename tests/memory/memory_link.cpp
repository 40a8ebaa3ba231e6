/*
 * Runs the updater's link against an in-process simulated instrument: the in-memory layer hands
 * each write to Respond, which assembles whole requests and has AnswerRequest log each one in
 * seen, execute it on the instrument, ask policy how to answer, and queue the encoded reply as
 * serial input at exact clock ticks. RecordImage builds the S-record images the programming tests
 * send.
 */
#include "tests/memory/memory_link.h"

#include <cstdio>

#include "link/serial_link.h"
#include "platform/memory/memory_platform.h"
#include "sim/wire.h"
#include "tests/support/scratch_folder.h"

namespace memtest {
namespace {

constexpr uint32_t kFoundBaud = 115200;
constexpr uint64_t kUsPerMs = 1000;

// Only the registration matters; googletest takes ownership of the environment, so the pointer
// itself is never read.
[[maybe_unused]] ::testing::Environment* const logFolder =
    ::testing::AddGlobalTestEnvironment(new testsupport::LogFolder("qsa_memory_"));

}  // namespace

MemoryLink::MemoryLink() {
    FreshLayer();
    std::string error;
    EXPECT_TRUE(sim::InitInstrument(sim::SimConfig{}, instrument, &error)) << error;
}

// Unhooks the responder so the layer cannot call back into a destroyed fixture.
MemoryLink::~MemoryLink() { platform::memory::SetResponder(nullptr, nullptr); }

void MemoryLink::OpenCom1() {
    session.linkIsTcp = 0;
    ASSERT_EQ(OpenComPort(session.serialHandle, 1, kFoundBaud), 1);
}

void MemoryLink::FreshLayer() {
    platform::memory::Reset();
    platform::memory::SetResponder(&MemoryLink::Respond, this);
    platform::memory::CaptureConsole(true);
}

void MemoryLink::Restart() {
    FreshLayer();
    // The reset layer has no open port, so the old handle is dropped before COM1 is opened again.
    session.serialHandle = platform::kInvalidSerial;
    // Bytes of a request cut short before the restart must not be joined to the next one.
    sim::ClearAssembler(assembler_);
    seen.clear();
    occurrences_.clear();
    OpenCom1();
}

std::vector<Seen> MemoryLink::SeenOf(uint32_t code) const {
    std::vector<Seen> of;
    for (const Seen& s : seen)
        if (s.code == code) of.push_back(s);
    return of;
}

std::string MemoryLink::TakeConsole() { return platform::memory::TakeConsoleOutput(); }

void MemoryLink::Respond(const uint8_t* data, std::size_t length, void* self) {
    auto* link = static_cast<MemoryLink*>(self);
    // The assembler takes microseconds, so tick 1500 is fed as 1500000; one write may hold part of
    // a request or several, hence the loop that drains it.
    sim::FeedBytes(link->assembler_, data, length, platform::memory::CurrentTick() * kUsPerMs);
    sim::WireRequest request;
    while (sim::TakeRequest(link->assembler_, request)) link->AnswerRequest(request);
}

void MemoryLink::AnswerRequest(const sim::WireRequest& request) {
    Seen s;
    s.tick = platform::memory::CurrentTick();
    s.code = request.commandWord >> 16;
    s.port = platform::memory::OpenSerialPort();
    s.baud = platform::memory::SerialStateNow().baudRate;
    s.occurrence = ++occurrences_[s.code];
    seen.push_back(s);
    // The instrument executes the request before the policy is asked, so a request left silent
    // still changes its state.
    sim::CommandResult result = sim::ExecuteRequest(instrument, request);
    const Answer answer = policy(s);
    if (answer.silent) return;
    const uint32_t status = answer.status < 0 ? result.status : static_cast<uint32_t>(answer.status);
    Bytes reply = sim::EncodeReply(instrument.order, s.code, status, sim::StatusWord(instrument), result.payload);
    // With a delay of 22 ms, all bytes but the last land at the request's tick and the last one 22
    // ms later, so the reply completes only then.
    const std::size_t early = answer.lastByteAfterMs == 0 ? reply.size() : reply.size() - 1;
    platform::memory::QueueSerialInputAt(s.tick, reply.data(), early);
    if (early < reply.size())
        platform::memory::QueueSerialInputAt(s.tick + answer.lastByteAfterMs, reply.data() + early, 1);
}

std::string RecordImage(int records) {
    std::string image;
    char line[64];
    for (int i = 0; i < records; ++i) {
        const uint32_t address = 0x01004000u + 4u * static_cast<uint32_t>(i);
        const uint8_t bytes[9] = {9,
                                  static_cast<uint8_t>(address >> 24),
                                  static_cast<uint8_t>(address >> 16),
                                  static_cast<uint8_t>(address >> 8),
                                  static_cast<uint8_t>(address),
                                  1,
                                  2,
                                  3,
                                  static_cast<uint8_t>(i)};
        unsigned sum = 0;
        for (uint8_t b : bytes) sum += b;
        // Each line is S3 plus ten hex pairs plus CRLF, 24 characters; the checksum is the ones'
        // complement of the low byte of the sum, so record 0 sums to 0x50 and ends in AF.
        std::snprintf(line, sizeof line, "S3%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X\r\n", bytes[0], bytes[1],
                      bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], ~sum & 0xFFu);
        image += line;
    }
    return image;
}

}  // namespace memtest
