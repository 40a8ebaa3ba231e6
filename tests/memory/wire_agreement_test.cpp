// The updater's link and the simulator each have their own code for the
// packet format. Both are held here against packets written out byte by
// byte from the packet table, so that a wrong constant on one side cannot
// hide behind the same mistake on the other.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "link/exchange.h"
#include "link/packet.h"
#include "platform/memory/memory_platform.h"
#include "sim/protocol.h"
#include "sim/wire.h"
#include "tests/memory/memory_link.h"

namespace memtest {
namespace {

// Each side names the command with its own constant.
struct RequestBytes {
    const char* name;
    bool bigEndian;
    uint32_t code;     // the updater's
    uint32_t simCode;  // the instrument's
    Bytes payload;
    Bytes wire;
};

// clang-format off
const RequestBytes kRequests[] = {
    {"PingBigEndian", true, CMD_PING, sim::CMD_PING, {},
     {0x7E, 0x7E, 0x5F, 0x3D, 0x04, 0x03, 0x02, 0x01, 0xFF, 0xFF, 0xFD, 0xDD, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x80, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {"PingLittleEndian", false, CMD_PING, sim::CMD_PING, {},
     {0x7E, 0x7E, 0x5F, 0x3D, 0x01, 0x02, 0x03, 0x04, 0xDD, 0xFD, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    // The speed 115200 as a big-endian payload word.
    {"SetBaudBigEndian", true, CMD_SET_BAUD, sim::CMD_SET_BAUD, {0x00, 0x01, 0xC2, 0x00},
     {0x7E, 0x7E, 0x5F, 0x3D, 0x04, 0x03, 0x02, 0x01, 0xFF, 0xFF, 0xFA, 0x59, 0xFF, 0xFF, 0xFF, 0x3D,
      0x00, 0x00, 0x00, 0x04, 0x80, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x45, 0x00, 0x00,
      0x00, 0x01, 0xC2, 0x00}},
    {"FileSizeLittleEndian", false, CMD_FILE_SIZE, sim::CMD_FILE_SIZE, {'a', ':', 'x'},
     {0x7E, 0x7E, 0x5F, 0x3D, 0x01, 0x02, 0x03, 0x04, 0xDC, 0xF9, 0xFF, 0xFF, 0xED, 0xFE, 0xFF, 0xFF,
      0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x14, 0x01,
      0x61, 0x3A, 0x78}},
};

struct ReplyBytes {
    const char* name;
    bool bigEndian;
    uint32_t code;     // the updater's
    uint32_t simCode;  // the instrument's
    uint32_t status;
    uint32_t statusWord;
    Bytes payload;
    Bytes wire;
};

const ReplyBytes kReplies[] = {
    // Identification text "abc"; device code 1, application running, power on a:.
    {"WhoAreYouBigEndian", true, CMD_WHO_ARE_YOU, sim::CMD_WHO_ARE_YOU, sim::STATUS_DONE, 0x0001000C, {'a', 'b', 'c'},
     {0x7E, 0x7E, 0x5F, 0x3D, 0x04, 0x03, 0x02, 0x01, 0xFF, 0xFF, 0xFA, 0x76, 0xFF, 0xFF, 0xFE, 0xDA,
      0x00, 0x00, 0x00, 0x03, 0x00, 0x01, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00,
      0x61, 0x62, 0x63}},
    // A refused format (command error) from a DORo that wants drive b: formatted.
    {"FormatRefusedLittleEndian", false, CMD_FORMAT, sim::CMD_FORMAT, sim::STATUS_COMMAND, 0x000D0044, {},
     {0x7E, 0x7E, 0x5F, 0x3D, 0x01, 0x02, 0x03, 0x04, 0xEF, 0xFD, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x44, 0x00, 0x0D, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x01, 0x17, 0x01}},
    // A file of 600 bytes.
    {"FileSizeLittleEndian", false, CMD_FILE_SIZE, sim::CMD_FILE_SIZE, sim::STATUS_DONE, 0x00010004, {0x58, 0x02, 0x00, 0x00},
     {0x7E, 0x7E, 0x5F, 0x3D, 0x01, 0x02, 0x03, 0x04, 0x9C, 0xFA, 0xFF, 0xFF, 0xA6, 0xFF, 0xFF, 0xFF,
      0x04, 0x00, 0x00, 0x00, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x14, 0x01,
      0x58, 0x02, 0x00, 0x00}},
};
// clang-format on

void KeepWritten(const uint8_t* data, std::size_t length, void* into) {
    static_cast<Bytes*>(into)->insert(static_cast<Bytes*>(into)->end(), data, data + length);
}

struct QueueReply {
    const Bytes* wire;
};

void AnswerWith(const uint8_t*, std::size_t, void* reply) {
    const Bytes& wire = *static_cast<QueueReply*>(reply)->wire;
    platform::memory::QueueSerialInput(wire.data(), wire.size());
}

class WireAgreement : public MemoryLink {
protected:
    void SetUp() override { OpenCom1(); }
};

TEST_F(WireAgreement, RequestsAsTheUpdaterSendsThemAndTheInstrumentReadsThem) {
    for (const RequestBytes& r : kRequests) {
        SCOPED_TRACE(r.name);
        Bytes written;
        platform::memory::SetResponder(&KeepWritten, &written);
        session.swapBytes = r.bigEndian ? 1 : 0;
        BeginRequest(session, r.code, static_cast<int>(r.payload.size()));
        std::copy(r.payload.begin(), r.payload.end(), session.txPacket.payload);
        ASSERT_EQ(SendPacket(session), 1);
        EXPECT_EQ(written, r.wire) << "the updater";

        sim::RequestAssembler assembler;
        sim::FeedBytes(assembler, r.wire.data(), r.wire.size(), 0);
        sim::WireRequest taken;
        ASSERT_TRUE(sim::TakeRequest(assembler, taken)) << "the instrument";
        EXPECT_EQ(taken.order, r.bigEndian ? sim::ByteOrder::Big : sim::ByteOrder::Little);
        EXPECT_EQ(taken.commandWord >> 16, r.simCode);
        EXPECT_EQ(taken.statusWord, 0x80010000u);
        EXPECT_EQ(taken.payload, r.payload);
        EXPECT_FALSE(taken.payloadChecksumBad);
        EXPECT_EQ(taken.wireBytes, r.wire.size());
    }
}

TEST_F(WireAgreement, RepliesAsTheInstrumentSendsThemAndTheUpdaterReadsThem) {
    for (const ReplyBytes& r : kReplies) {
        SCOPED_TRACE(r.name);
        const sim::ByteOrder order = r.bigEndian ? sim::ByteOrder::Big : sim::ByteOrder::Little;
        EXPECT_EQ(sim::EncodeReply(order, r.simCode, r.status, r.statusWord, r.payload), r.wire) << "the instrument";

        QueueReply reply{&r.wire};
        platform::memory::SetResponder(&AnswerWith, &reply);
        session.swapBytes = r.bigEndian ? 1 : 0;
        session.Ee = 0;
        BeginRequest(session, r.code, 0);
        EXPECT_EQ(Transmit(session, 1000, 1), r.status == STATUS_DONE ? 1 : 0) << session.lastError;
        const PacketHeader& h = session.rxPacket.header;
        EXPECT_EQ(h.commandWord, CommandWord(r.code) | kReplyFlag | r.status);
        EXPECT_EQ(h.statusWord, r.statusWord);
        EXPECT_EQ(h.payloadLength, static_cast<int32_t>(r.payload.size()));
        EXPECT_EQ(Bytes(session.rxPacket.payload, session.rxPacket.payload + r.payload.size()), r.payload);
        EXPECT_EQ(session.deviceCode, r.statusWord & 0xFFFF0000u);
        EXPECT_EQ(session.Ee, r.status == STATUS_COMMAND ? 1 : 0);
    }
}

// Neither side includes the other's code: the simulator nothing of the
// updater, and the link nothing of the operations built on it.
TEST(SecondImplementation, SimulatorAndLinkKeepToTheirOwnCode) {
    struct Rule {
        const char* folder;
        const char* forbidden;
    };
    const Rule rules[] = {
        {"sim", R"(#include\s*"(link|ops|package|app)/)"},
        {"link", R"(#include\s*"(ops|package)/)"},
    };
    for (const Rule& rule : rules) {
        const std::regex forbidden(rule.forbidden);
        int files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(std::string(QSA_SOURCE_DIR) + "/" + rule.folder)) {
            ++files;
            std::ifstream in(entry.path());
            std::string line;
            while (std::getline(in, line))
                EXPECT_FALSE(std::regex_search(line, forbidden)) << entry.path().filename() << ": " << line;
        }
        EXPECT_GT(files, 3) << rule.folder;
    }
}

// The lines of every source file under folder, subfolders included.
void ForEachSourceLine(const char* folder, const std::function<void(const std::string& file, const std::string& line)>& visit) {
    int files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(std::string(QSA_SOURCE_DIR) + "/" + folder)) {
        const std::string extension = entry.path().extension().string();
        if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) continue;
        ++files;
        std::ifstream in(entry.path());
        std::string line;
        while (std::getline(in, line)) visit(entry.path().filename().string(), line);
    }
    EXPECT_GT(files, 3) << folder;
}

// Every include points down: platform <- report <- link <- ops <- package
// <- app. A layer may include its own folder and the ones below it, so the
// console and the log are reachable from everywhere and the front end from
// nowhere; the simulator stands apart on the platform alone.
TEST(Layers, EveryIncludePointsDown) {
    struct Layer {
        const char* folder;
        std::set<std::string> mayInclude;
    };
    const Layer layers[] = {
        {"platform", {"platform"}},
        {"report", {"platform", "report"}},
        {"link", {"platform", "report", "link"}},
        {"ops", {"platform", "report", "link", "ops"}},
        {"package", {"platform", "report", "link", "ops", "package"}},
        {"app", {"platform", "report", "link", "ops", "package", "app"}},
        {"sim", {"platform", "sim"}},
    };
    const std::regex include(R"(^\s*#\s*include\s*"([^"/]*)/)");
    const std::regex unrooted(R"(^\s*#\s*include\s*"[^"/]*")");
    for (const Layer& layer : layers) {
        ForEachSourceLine(layer.folder, [&](const std::string& file, const std::string& line) {
            std::smatch match;
            EXPECT_FALSE(std::regex_search(line, unrooted)) << layer.folder << "/" << file << ": " << line;
            if (std::regex_search(line, match, include)) {
                EXPECT_EQ(layer.mayInclude.count(match[1].str()), 1u) << layer.folder << "/" << file << ": " << line;
            }
        });
    }
}

// The command line's flags are read by the front end alone; the layers below
// take the choices they need as values, so a check after a restart can judge
// with other choices than the update's.
TEST(Layers, RunFlagsAreNotNamedBelowTheFrontEnd) {
    std::vector<std::string> flags;
    ForEachSourceLine("app", [&](const std::string& file, const std::string& line) {
        static const std::regex flag(R"(^extern int (\w+);)");
        std::smatch match;
        if (file == "run_flags.h" && std::regex_search(line, match, flag)) flags.push_back(match[1].str());
    });
    ASSERT_GE(flags.size(), 5u);
    std::string alternatives;
    for (const std::string& name : flags) alternatives += (alternatives.empty() ? "" : "|") + name;
    const std::regex named("\\b(" + alternatives + ")\\b");
    for (const char* folder : {"platform", "report", "link", "ops", "package"}) {
        ForEachSourceLine(folder, [&](const std::string& file, const std::string& line) {
            EXPECT_FALSE(std::regex_search(line, named)) << folder << "/" << file << ": " << line;
        });
    }
}

}  // namespace
}  // namespace memtest
