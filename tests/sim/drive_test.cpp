// Files on the simulated drives, and the state saved for comparison.
#include <fstream>
#include <iterator>

#include "tests/sim/sim_fixture.h"
#include "tests/support/sim_process.h"
#include "tests/support/scratch_folder.h"

namespace simtest {
namespace {

namespace fs = std::filesystem;

// Creates or truncates the file and writes the bytes raw, with no text translation.
void WriteBytes(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Returns the whole file as bytes, read in binary mode.
Bytes ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string ReadText(const fs::path& path) {
    Bytes b = ReadBytes(path);
    return std::string(b.begin(), b.end());
}

// Byte i is (i*7+3) mod 256, so 0 gives 3, 1 gives 10 and 37 gives 6; the bytes vary along the
// buffer, so a chunk stored at the wrong offset shows up in a comparison.
Bytes Pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
    return b;
}

// Downloads a file the way the updater does: 256-byte chunks, then the commit.
uint32_t Download(Instrument& instrument, const std::string& name, const Bytes& data) {
    // Each chunk is sent with its offset: 600 bytes go out as 256, 256 and 88 at offsets 0, 256
    // and 512. Empty data sends no chunk and goes straight to a commit of size 0. The first
    // nonzero status is returned without a commit.
    for (size_t at = 0; at < data.size(); at += 256) {
        Bytes chunk(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(std::min(at + 256, data.size())));
        uint32_t status = instrument.Ask(CMD_FILE_WRITE, Concat(instrument.W(static_cast<uint32_t>(at)), chunk)).status();
        if (status != 0) return status;
    }
    // The commit carries the total size followed by the drive-prefixed name.
    return instrument.Ask(CMD_FILE_COMMIT, Concat(instrument.W(static_cast<uint32_t>(data.size())), Text(name))).status();
}

// The simulator answers little-endian here, so size words are read with the big-endian flag false.
TEST(SimDrives, PreloadedFilesReadBackAndDownloadsSaveByteForByte) {
    fs::path in = testsupport::MakeScratchFolder("qsasim-in-");
    fs::path out = testsupport::MakeScratchFolder("qsasim-out-");
    Bytes module = {0x0D, 0x0A, 0x1E, 0x01, 0x55, 0x66};
    WriteBytes(in / "source.sqsa", module);
    sim::SimConfig config;
    config.order = sim::ByteOrder::Little;
    config.driveADir = in.string();
    Instrument instrument;
    instrument.Start(config);

    Reply size = instrument.Ask(CMD_FILE_SIZE, Text("a:source.sqsa"));
    EXPECT_EQ(ReadWordAt(size.payload, 0, false), module.size());
    // Offset 0 and length 4: the module's version header.
    Reply head = instrument.Ask(CMD_FILE_READ, Concat(instrument.W(0), instrument.W(4)));
    EXPECT_EQ(head.payload, Bytes(module.begin(), module.begin() + 4));
    // An absent file reports size 0 by default.
    EXPECT_EQ(ReadWordAt(instrument.Ask(CMD_FILE_SIZE, Text("b:none.txt")).payload, 0, false), 0u);

    Bytes page = Pattern(600);
    ASSERT_EQ(Download(instrument, "b:index.html", page), 0u);
    ASSERT_EQ(Download(instrument, "b:empty.dat", {}), 0u);
    std::string error;
    // Each drive is saved as its own folder, a and b, next to the request log.
    ASSERT_TRUE(sim::SaveInstrumentState(instrument.State(), out.string(), &error)) << error;
    EXPECT_EQ(ReadBytes(out / "a" / "source.sqsa"), module);
    EXPECT_EQ(ReadBytes(out / "b" / "index.html"), page);
    EXPECT_TRUE(fs::exists(out / "b" / "empty.dat"));
    // len=16 is the 4-byte size word plus the 12 characters of b:index.html.
    EXPECT_EQ(ReadText(out / "requests.txt").find("FILE_COMMIT len=16 size=600 name=b:index.html") != std::string::npos, true);
    fs::remove_all(in);
    fs::remove_all(out);
}

// Names with no drive, a drive other than a or b, an empty file name, a path or a parent step are
// refused as invalid.
TEST(SimDrives, RefusesNamesAndCommitsThatDoNotFit) {
    Instrument instrument;
    instrument.Start(sim::SimConfig{});
    for (const char* name : {"a:../escape", "c:file", "a:", "b:sub/file", "index.html"})
        EXPECT_EQ(instrument.Ask(CMD_FILE_SIZE, Text(name)).status(), STATUS_INVALID) << name;
    // A commit whose length does not match what was written is refused.
    instrument.Ask(CMD_FILE_WRITE, Concat(instrument.W(0), Pattern(10)));
    // Ten bytes were written, but the commit claims 11.
    EXPECT_EQ(instrument.Ask(CMD_FILE_COMMIT, Concat(instrument.W(11), Text("a:f"))).status(), STATUS_COMMAND);
    // A chunk past the end would leave a hole in the file.
    EXPECT_EQ(instrument.Ask(CMD_FILE_WRITE, Concat(instrument.W(300), Pattern(4))).status(), STATUS_COMMAND);
    // Only the two command refusals count as violations, not the refused names, and the refused
    // commit leaves drive A empty.
    EXPECT_EQ(instrument.State().violations.size(), 2u);
    EXPECT_TRUE(instrument.State().driveA.empty());
}

// The ways instruments say that a file is missing: its size query answered
// with 0, with -1, or refused; a read of it is refused in every case.
TEST(SimDrives, MissingFileIsReportedInTheConfiguredWay) {
    // One way of reporting a missing file: the status of its size reply, whether that reply
    // carries a size word, and the word's value.
    struct Style {
        sim::MissingFile style;
        uint32_t sizeStatus;
        bool sizeWord;
        uint32_t size;
    };
    const Style styles[] = {
        {sim::MissingFile::Zero, 0, true, 0},
        {sim::MissingFile::MinusOne, 0, true, 0xFFFFFFFFu},
        {sim::MissingFile::Refused, STATUS_COMMAND, false, 0},
    };
    for (const Style& s : styles) {
        sim::SimConfig config;
        config.missingFile = s.style;
        Instrument instrument;
        instrument.Start(config);
        Reply size = instrument.Ask(CMD_FILE_SIZE, Text("a:none.sqsa"));
        EXPECT_EQ(size.status(), s.sizeStatus);
        ASSERT_EQ(size.payload.size(), s.sizeWord ? 4u : 0u);
        if (s.sizeWord) {
            // Read big-endian, the order the default configuration answers in.
            EXPECT_EQ(ReadWordAt(size.payload, 0, true), s.size);
        }
        EXPECT_EQ(instrument.Ask(CMD_FILE_READ, Concat(instrument.W(0), instrument.W(4))).status(), STATUS_COMMAND);
        // A file that is there is reported as ever.
        ASSERT_EQ(Download(instrument, "a:there.sqsa", Pattern(5)), 0u);
        EXPECT_EQ(ReadWordAt(instrument.Ask(CMD_FILE_SIZE, Text("a:there.sqsa")).payload, 0, true), 5u);
    }
}

TEST(SimDrives, FormatClearsTheDriveAndItsFlag) {
    fs::path in = testsupport::MakeScratchFolder("qsasim-fmt-");
    WriteBytes(in / "old.txt", Pattern(5));
    sim::SimConfig config;
    config.driveBDir = in.string();
    config.formatNeededB = true;
    Instrument instrument;
    instrument.Start(config);
    // C names no drive, so the format is refused as invalid.
    EXPECT_EQ(instrument.Ask(CMD_FORMAT, {'C'}).status(), STATUS_INVALID);
    Reply reply = instrument.Ask(CMD_FORMAT, {'B'});
    EXPECT_EQ(reply.status(), 0u);
    // A successful format clears the drive's format-needed bit in the reply's status word as well
    // as its files.
    EXPECT_FALSE(reply.statusWord & kStatusFormatNeededB);
    EXPECT_TRUE(instrument.State().driveB.empty());
    fs::remove_all(in);
}

TEST(QsasimProcess, SavesStateAndReportsABrokenRuleInItsStatus) {
    fs::path out = testsupport::MakeScratchFolder("qsasim-proc-");
    SimProcess process;
    std::string error;
    // Option memory starts out holding 10020A01, and --save names the folder where the state is
    // saved when the process ends.
    ASSERT_TRUE(StartSimProcess(process, {"--save", out.string(), "--optmem", "10020A01"}, &error)) << error;
    HostLink host;
    ASSERT_TRUE(OpenSerial(host, process.ptyPath, 38400));
    Reply reply;
    // Writes four bytes at option-memory address 0; the saved optmem.bin must hold exactly them.
    ASSERT_TRUE(Exchange(host, CMD_WRITE_OPT_MEM, Concat(Word(0, true), {0x10, 0x02, 0x0A, 0x02}), &reply, kReplyTimeoutMs));
    ASSERT_TRUE(Exchange(host, CMD_UPDATE_STATE, {0, 0, 0, 1}, &reply, kReplyTimeoutMs));
    ASSERT_TRUE(Exchange(host, CMD_FLASH_RECORD, Concat(Word(0x01004000, true), {1, 2}), &reply, kReplyTimeoutMs));
    CloseHost(host);
    EXPECT_EQ(StopSimProcess(process), 1);
    EXPECT_EQ(ReadBytes(out / "optmem.bin"), Bytes({0x10, 0x02, 0x0A, 0x02}));
    // The update state is saved as eight hex digits and a line end.
    EXPECT_EQ(ReadText(out / "updatestate.txt"), "00000001\n");
    std::string report = ReadText(out / "report.txt");
    // One of the three requests breaks a rule, and the report counts it.
    EXPECT_NE(report.find("violations 1\n"), std::string::npos) << report;
    EXPECT_NE(report.find("lower-bound-ms "), std::string::npos) << report;
    fs::remove_all(out);
}

TEST(QsasimProcess, EndsByItselfAfterAResetAndSavesItsState) {
    fs::path out = testsupport::MakeScratchFolder("qsasim-reset-");
    SimProcess process;
    std::string error;
    // The TCP port the simulator listens on is read back from process.tcpPort.
    ASSERT_TRUE(StartSimProcess(process, {"--save", out.string(), "--exit-after-reset", "--tcp", "0"}, &error))
        << error;
    HostLink host;
    ASSERT_TRUE(OpenTcp(host, process.tcpPort));
    Reply reply;
    ASSERT_TRUE(Exchange(host, CMD_ERASE_FLASH, Word(0x01004000, true), &reply, kReplyTimeoutMs));
    ASSERT_TRUE(Exchange(host, CMD_RESET, {}, &reply, kReplyTimeoutMs));
    // The process must end on its own within 10 s of the reset, with exit status 0.
    EXPECT_EQ(WaitSimProcess(process, 10000), 0);
    std::string report = ReadText(out / "report.txt");
    EXPECT_NE(report.find("resets 1\n"), std::string::npos) << report;
    // The reset, with its 10 s pause on the host, dominates the lower bound.
    EXPECT_NE(report.find("lower-bound-ms 10000\n"), std::string::npos) << report;
    // The one erase at 0x01004000 is recorded as a range ending at 0x01006000, a block of 0x2000
    // bytes.
    EXPECT_EQ(ReadText(out / "flash-ranges.txt"), "erased 01004000 01006000\n");
    fs::remove_all(out);
}

}  // namespace
}  // namespace simtest
