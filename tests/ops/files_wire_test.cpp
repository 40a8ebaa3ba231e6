// Downloading a file: chunking, the commit, progress and failure lines.
#include <gtest/gtest.h>

#include <numeric>

#include "link/packet.h"
#include "ops/files.h"
#include "tests/ops/wire_fixture.h"

namespace {

using opswire::Bytes;
using opswire::WirePacket;

// Every download talks to a big-endian instrument.
class Download : public opswire::WireTest {
protected:
    void SetUp() override { OpenLink(true); }
    // The bytes count up from 7 and wrap after 255, so a chunk sent at the wrong offset or in the
    // wrong order would not match.
    static Bytes Pattern(size_t size) {
        Bytes data(size);
        std::iota(data.begin(), data.end(), uint8_t{7});
        return data;
    }
};

// 600 bytes go as chunks of 256, 256 and 88 at offsets 0, 256 and 512. Each chunk's payload is a
// 4-byte offset followed by its data. The progress lines show the bytes left after each chunk,
// 344, 88 and 0, and the commit carries the 4-byte size word plus the 12-byte name, 16 bytes in
// all. Ec starts at 7 yet the final line shows Ec:0.
TEST_F(Download, SixHundredBytesGoAsThreeChunksThenTheCommit) {
    const Bytes data = Pattern(600);
    session.Ec = 7;  // a download counts only its own errors
    opswire::CapturedOutput output;
    int result = 0;
    auto requests = Exchange(true, AckAll(true), [&] {
        result = DownloadFile(session, "b:index.html", data.data(), 600, "Web Page");
    });
    std::string text = output.Take();
    EXPECT_EQ(result, 1);
    ASSERT_EQ(requests.size(), 4u);
    const uint32_t offsets[] = {0, 256, 512};
    const size_t sizes[] = {256, 256, 88};
    Bytes received;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(requests[i].command(), CMD_FILE_WRITE);
        EXPECT_EQ(opswire::PayloadWord(requests[i], 0, true), offsets[i]);
        EXPECT_EQ(requests[i].payload.size(), 4 + sizes[i]);
        received.insert(received.end(), requests[i].payload.begin() + 4, requests[i].payload.end());
    }
    EXPECT_EQ(received, data);
    const WirePacket& commit = requests[3];
    EXPECT_EQ(commit.command(), CMD_FILE_COMMIT);
    EXPECT_EQ(commit.payload.size(), 16u);  // the name goes without a NUL
    EXPECT_EQ(opswire::PayloadWord(commit, 0, true), 600u);
    EXPECT_EQ(std::string(commit.payload.begin() + 4, commit.payload.end()), "b:index.html");
    EXPECT_NE(text.find("Web Page 00344 Errors:0\r"), std::string::npos) << text;
    EXPECT_NE(text.find("Web Page 00088 Errors:0\r"), std::string::npos);
    EXPECT_NE(text.find("Web Page 00000 Errors:0\r"), std::string::npos);
    EXPECT_NE(text.find("Web Page Done Ec:0 Ee:0 Ei:0 Es:0 Eu:0\n"), std::string::npos);
    EXPECT_STREQ(session.lastError, "(saved)");
}

// A zero-length file with null data sends no write at all, only a commit whose size word is 0.
TEST_F(Download, EmptyFileIsOnlyACommit) {
    auto requests = Exchange(true, AckAll(true), [&] {
        EXPECT_EQ(DownloadFile(session, "a:empty.txt", nullptr, 0, "Empty"), 1);
    });
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].command(), CMD_FILE_COMMIT);
    EXPECT_EQ(opswire::PayloadWord(requests[0], 0, true), 0u);
}

// The first write gets status 1 and is sent again, so there are three requests: write, write,
// commit. The one retry shows as Ec:1 and the download still succeeds.
TEST_F(Download, ARetriedChunkCountsInTheFinalLine) {
    const Bytes data = Pattern(10);
    bool refusedOnce = false;
    auto handler = [&refusedOnce](const WirePacket& r) {
        if (r.command() == CMD_FILE_WRITE && !refusedOnce) {
            refusedOnce = true;
            return opswire::Reply(r, true, 1);  // checksum error, counted in Ec
        }
        return opswire::Reply(r, true);
    };
    opswire::CapturedOutput output;
    auto requests = Exchange(true, handler, [&] {
        EXPECT_EQ(DownloadFile(session, "a:f", data.data(), 10, "F"), 1);
    });
    EXPECT_EQ(requests.size(), 3u);
    EXPECT_NE(output.Take().find("F Done Ec:1 Ee:0 Ei:0 Es:0 Eu:0\n"), std::string::npos);
}

// The chunk at offset 256 is refused: one good chunk plus three tries of the second makes four
// requests, and no commit is sent.
TEST_F(Download, RefusedChunkEndsTheDownloadWithoutACommit) {
    const Bytes data = Pattern(300);
    auto handler = [](const WirePacket& r) {
        bool second = r.command() == CMD_FILE_WRITE && opswire::PayloadWord(r, 0, true) == 256;
        return opswire::Reply(r, true, second ? opswire::kStatusCommandError : 0);
    };
    opswire::CapturedOutput output;
    auto requests = Exchange(true, handler, [&] {
        EXPECT_EQ(DownloadFile(session, "b:x.dat", data.data(), 300, "X"), 0);
    });
    EXPECT_EQ(requests.size(), 4u);  // one chunk, then the second three times
    for (const WirePacket& r : requests) {
        EXPECT_NE(r.command(), CMD_FILE_COMMIT);
    }
    EXPECT_NE(output.Take().find("ERROR: b:x.dat: DownloadFile: Transmit:Command Error          \n"),
              std::string::npos);
}

// Every write is acknowledged but the commit is refused, so the download returns 0 and logs the
// file name.
TEST_F(Download, RefusedCommitIsReported) {
    const Bytes data = Pattern(3);
    auto handler = [](const WirePacket& r) {
        return opswire::Reply(r, true, r.command() == CMD_FILE_COMMIT ? opswire::kStatusCommandError : 0);
    };
    opswire::CapturedOutput output;
    Exchange(true, handler, [&] { EXPECT_EQ(DownloadFile(session, "b:y", data.data(), 3, "Y"), 0); });
    EXPECT_NE(output.Take().find("ERROR: b:y: DownloadFile: Transmit:Command Error          \n"), std::string::npos);
}

// Up to 32000 bytes the commit waits 5000 ms; from 32001 bytes it waits 10000 ms.
TEST(CommitTimeout, LargerFilesGetTheLongerWait) {
    EXPECT_EQ(CommitTimeoutMs(0), 5000u);
    EXPECT_EQ(CommitTimeoutMs(32000), 5000u);
    EXPECT_EQ(CommitTimeoutMs(32001), 10000u);
}

}  // namespace
