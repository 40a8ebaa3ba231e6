// How long the updater waits for each request's reply and how often it
// asks, on the in-memory layer's clock: to the millisecond, including the
// reply whose last byte lands on the poll that crosses the timeout, and the
// pauses after a speed change and a reset.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "link/exchange.h"
#include "link/packet.h"
#include "ops/control.h"
#include "ops/files.h"
#include "ops/flash.h"
#include "ops/identify.h"
#include "platform/memory/memory_platform.h"
#include "tests/memory/memory_link.h"

namespace memtest {
namespace {

// A try ends at the first check after its time is up: at most one poll wait
// and a few clock readings past it.
constexpr uint32_t kTryOvershootMs = kSerialPollWaitMs + 10;
// A reply completed this long before the timeout is taken.
constexpr uint32_t kInTimeMarginMs = 2 * kSerialPollWaitMs;

// One S3 record of four bytes at 0x01004000.
constexpr char kOneRecordImage[] = "S3090100400001020304AB\r\n";

struct RequestCase {
    const char* name;
    uint32_t code;
    uint32_t timeoutMs;
    unsigned tries;
    uint32_t pauseAfterMs;  // the operation's own pause once its exchange is over
    // Runs the operation; 1 when it reports success.
    std::function<int(DeviceSession&)> run;
};

void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

Bytes FileOf(size_t length) {
    Bytes data(length);
    for (size_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>(i * 7);
    return data;
}

int Download(DeviceSession& s, size_t length) {
    const Bytes data = FileOf(length);
    return DownloadFile(s, "a:f.bin", data.data(), static_cast<uint32_t>(data.size()), "File");
}

int Erase(DeviceSession& s, int flashBlocks) {
    s.flashBlocks = flashBlocks;
    return EraseFlash(s);
}

const RequestCase kRequests[] = {
    {"WhoAreYou", CMD_WHO_ARE_YOU, 3000, 3, 0, [](DeviceSession& s) { return WhoAreYou(s); }},
    {"EraseBlock", CMD_ERASE_FLASH, 30000, 3, 0, [](DeviceSession& s) { return Erase(s, 16); }},
    {"EraseWholeFlash", CMD_ERASE_FLASH, 30000, 1, 0, [](DeviceSession& s) { return Erase(s, 1); }},
    {"FlashRecord", CMD_FLASH_RECORD, 5000, 3, 0,
     [](DeviceSession& s) {
         const auto* image = reinterpret_cast<const uint8_t*>(kOneRecordImage);
         return ProgramFlash(s, image, static_cast<uint32_t>(std::strlen(kOneRecordImage)), "Img");
     }},
    {"FileWrite", CMD_FILE_WRITE, 3000, 3, 0, [](DeviceSession& s) { return Download(s, 600); }},
    {"CommitUpTo32000Bytes", CMD_FILE_COMMIT, 5000, 3, 0, [](DeviceSession& s) { return Download(s, 32000); }},
    {"CommitAbove32000Bytes", CMD_FILE_COMMIT, 10000, 3, 0, [](DeviceSession& s) { return Download(s, 32001); }},
    {"FileRead", CMD_FILE_READ, 5000, 3, 0,
     [](DeviceSession& s) {
         uint8_t header[4];
         return ReadFileHeader(s, header);
     }},
    {"Format", CMD_FORMAT, 120000, 1, 0, [](DeviceSession& s) { return Format(s, kDriveA); }},
    {"SetDateTime", CMD_SET_DATE_TIME, 3000, 3, 0, [](DeviceSession& s) { return SetDateTime(s); }},
    {"UpdateState", CMD_UPDATE_STATE, 3000, 3, 0, [](DeviceSession& s) { return SetUpdateState(s, 1); }},
    {"ReadOptMem", CMD_READ_OPT_MEM, 3000, 3, 0,
     [](DeviceSession& s) {
         uint8_t bytes[4];
         return ReadOptMem(s, bytes);
     }},
    {"WriteOptMem", CMD_WRITE_OPT_MEM, 3000, 3, 0,
     [](DeviceSession& s) {
         const uint8_t bytes[4] = {1, 2, 3, 4};
         return WriteOptMem(s, bytes);
     }},
    // Its pause follows only an accepted change; a refused one returns at once.
    {"SetBaud", CMD_SET_BAUD, 3000, 3, 0, [](DeviceSession& s) { return ChangeBaudRate(s); }},
    // Whether the instrument answered is not looked at; the pause always follows.
    {"Reset", CMD_RESET, 3000, 1, kResetPauseMs,
     [](DeviceSession& s) {
         ResetDevice(s);
         return std::strcmp(s.lastError, "Transmit:None") == 0 ? 1 : 0;
     }},
};

class RequestTiming : public MemoryLink, public ::testing::WithParamInterface<RequestCase> {
protected:
    void SetUp() override { OpenCom1(); }
    // Replies to the request under test complete `afterMs` after it; every
    // other request is answered at once.
    void AnswerAfter(uint32_t afterMs) {
        const uint32_t code = GetParam().code;
        policy = [code, afterMs](const Seen& s) {
            Answer a;
            if (s.code == code) a.lastByteAfterMs = afterMs;
            return a;
        };
    }
};

TEST_P(RequestTiming, AReplyCompletedBeforeTheTimeoutIsTakenAtTheFirstTry) {
    const RequestCase& c = GetParam();
    AnswerAfter(c.timeoutMs - kInTimeMarginMs);
    // A wait even slightly shorter would give up on every try, since every
    // reply to this request comes as late.
    EXPECT_EQ(c.run(session), 1) << session.lastError;
    EXPECT_FALSE(SeenOf(c.code).empty());
}

TEST_P(RequestTiming, AReplyCompletedAtTheTimeoutIsLateAndEveryTryWaitsItsFullTime) {
    const RequestCase& c = GetParam();
    AnswerAfter(c.timeoutMs);
    EXPECT_EQ(c.run(session), 0);
    const uint32_t end = platform::memory::CurrentTick();
    const std::vector<Seen> requests = SeenOf(c.code);
    ASSERT_EQ(requests.size(), c.tries) << "tries";
    EXPECT_NE(std::string(session.lastError).find("Timeout"), std::string::npos) << session.lastError;
    // Each try: the reply timeout, then the 100 ms pause before the next.
    for (size_t i = 0; i < requests.size(); ++i) {
        const uint32_t tryEnds = i + 1 < requests.size() ? requests[i + 1].tick : end - c.pauseAfterMs;
        const uint32_t took = tryEnds - requests[i].tick;
        EXPECT_GE(took, c.timeoutMs + kRetryPauseMs) << "try " << i + 1;
        EXPECT_LE(took, c.timeoutMs + kRetryPauseMs + kTryOvershootMs) << "try " << i + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(Requests, RequestTiming, ::testing::ValuesIn(kRequests),
                         [](const ::testing::TestParamInfo<RequestCase>& info) { return info.param.name; });

// The poll that crosses the timeout: a reply whose last byte arrives during
// it is complete, but too late all the same. Swept over one poll's worth of
// arrival times, so that whatever the poll's phase, some arrival lands in
// the crossing poll and is read there.
class TimeoutBoundary : public MemoryLink {
protected:
    static constexpr uint32_t kTimeoutMs = 1000;

    struct Outcome {
        int result;
        std::string error;
        bool lastByteRead;
    };
    Outcome Exchange(uint32_t code, uint32_t lastByteAfterMs) {
        Restart();
        policy = [lastByteAfterMs](const Seen&) {
            Answer a;
            a.lastByteAfterMs = lastByteAfterMs;
            return a;
        };
        BeginRequest(session, code, 0);
        Outcome o;
        o.result = Transmit(session, kTimeoutMs, 1);
        o.error = session.lastError;
        o.lastByteRead = platform::memory::SerialInputPending() == 0;
        return o;
    }
    void Sweep(uint32_t code, const char* timeoutText) {
        int readInTheCrossingPoll = 0;
        for (uint32_t late = 0; late <= kSerialPollWaitMs + 2; ++late) {
            Outcome o = Exchange(code, kTimeoutMs + late);
            EXPECT_EQ(o.result, 0) << "last byte " << late << " ms after the timeout";
            EXPECT_EQ(o.error, timeoutText) << late;
            if (o.lastByteRead) ++readInTheCrossingPoll;
        }
        EXPECT_GT(readInTheCrossingPoll, 0) << "no arrival was read by the poll that crossed the timeout";
        Outcome inTime = Exchange(code, kTimeoutMs - kInTimeMarginMs);
        EXPECT_EQ(inTime.result, 1) << inTime.error;
    }
};

TEST_F(TimeoutBoundary, LastHeaderByteOnTheCrossingPollIsAHeaderTimeout) {
    Sweep(CMD_PING, "GetPacket: Header Timeout");
}

TEST_F(TimeoutBoundary, LastPayloadByteOnTheCrossingPollIsAPayloadTimeout) {
    Sweep(CMD_WHO_ARE_YOU, "GetPacket: Payload Timeout");  // the identification text
}

// The pauses the instrument needs after an accepted speed change (it
// switches its line) and after a reset (it restarts), counted from the
// request, whose reply is complete at once.
class HostPause : public MemoryLink {};

TEST_F(HostPause, AfterASpeedChangeAndAReset) {
    struct Pause {
        const char* name;
        std::function<void(DeviceSession&)> run;
        uint32_t pauseMs;
    };
    const Pause pauses[] = {
        {"speed change", [](DeviceSession& s) { EXPECT_EQ(ChangeBaudRate(s), 1); }, kBaudSwitchPauseMs},
        {"reset", [](DeviceSession& s) { ResetDevice(s); }, kResetPauseMs},
    };
    for (const Pause& p : pauses) {
        SCOPED_TRACE(p.name);
        Restart();
        p.run(session);
        ASSERT_EQ(seen.size(), 1u);
        const uint32_t took = platform::memory::CurrentTick() - seen.back().tick;
        EXPECT_GE(took, p.pauseMs);
        EXPECT_LE(took, p.pauseMs + kTryOvershootMs);
    }
}

}  // namespace
}  // namespace memtest
