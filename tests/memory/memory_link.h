#pragma once
// The updater's link on the in-memory platform layer (platform/memory),
// answered in-process by the simulator's instrument code. The fake clock
// moves only when the code under test reads it (a millisecond a reading)
// or waits, so every time here is exact and nothing really waits.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "link/session.h"
#include "sim/instrument.h"

namespace memtest {

using Bytes = std::vector<uint8_t>;

// One request as the instrument took it.
struct Seen {
    uint32_t tick = 0;    // the clock when the updater wrote it
    uint32_t code = 0;
    int port = 0;         // the COM port it went out on
    uint32_t baud = 0;    // that port's speed then
    int occurrence = 0;   // 1 for the first request of its command; retries count
};

// How the instrument answers one request.
struct Answer {
    bool silent = false;
    int status = 0;                // the reply's status; -1: what the simulator decided
    uint32_t lastByteAfterMs = 0;  // the reply's last byte lands this long after the
                                   // request, the bytes before it at once
};
using Policy = std::function<Answer(const Seen&)>;

// A fresh in-memory layer with an instrument behind every COM port (the
// policy decides whether it hears), console output kept, and uplog.txt
// written in a scratch folder.
class MemoryLink : public ::testing::Test {
protected:
    MemoryLink();
    ~MemoryLink() override;

    // Opens COM1 as the updater opens a port it found the instrument on.
    void OpenCom1();
    // Starts over on a fresh layer (nothing queued, the clock at 0, no port
    // open) with the same instrument, and opens COM1 again.
    void Restart();
    // The requests of one command, in order.
    std::vector<Seen> SeenOf(uint32_t code) const;
    // Console output since the last call.
    std::string TakeConsole();

    std::unique_ptr<DeviceSession> owner = std::make_unique<DeviceSession>();
    DeviceSession& session = *owner;
    sim::InstrumentState instrument;
    // Acknowledges everything at once unless a test says otherwise.
    Policy policy = [](const Seen&) { return Answer{}; };
    std::vector<Seen> seen;

private:
    void FreshLayer();
    static void Respond(const uint8_t* data, std::size_t length, void* self);
    void AnswerRequest(const sim::WireRequest& request);

    sim::RequestAssembler assembler_;
    std::map<uint32_t, int> occurrences_;
};

// An image of this many S3 records of 4 bytes each from 0x01004000, every
// line the same length, for the programming tests.
std::string RecordImage(int records);

}  // namespace memtest
