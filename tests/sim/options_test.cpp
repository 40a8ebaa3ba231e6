// qsasim's command line: every value is checked before the instrument starts.
#include <gtest/gtest.h>

#include <vector>

#include "sim/options.h"

namespace {

// Prepends a program name as argv[0], so each test lists only its options.
bool Parse(std::vector<const char*> args, sim::SimOptions& options, std::string* error) {
    args.insert(args.begin(), "qsasim");
    return sim::ParseSimArgs(static_cast<int>(args.size()), args.data(), options, error);
}

TEST(QsasimOptions, SetsTheInstrumentFromItsOptions) {
    sim::SimOptions o;
    std::string error;
    // Port 0 still turns TCP on; an empty ident value, as in mac=, leaves that entry absent.
    ASSERT_TRUE(Parse({"--tcp", "0", "--baud", "115200", "--device-code", "0xD0000", "--little-endian",
                       "--boot-loader", "--power", "none", "--format-needed", "ab", "--ident", "mac=",
                       "--ident", "op=Bench 7", "--optmem", "10020A02", "--fault", "PING:2:silent", "--reply-code", "0x117",
                       "--missing-file", "minus-one", "--forget-on-connect", "--append-chunks", "--reply-hold", "16"},
                      o, &error))
        << error;
    EXPECT_TRUE(o.config.useTcp);
    EXPECT_EQ(o.config.initialBaud, 115200u);
    EXPECT_EQ(o.config.deviceCode, 0xD0000u);
    EXPECT_EQ(o.config.order, sim::ByteOrder::Little);
    EXPECT_FALSE(o.config.inApplication);
    // A single word sets both drives: none clears power on A and B, and ab marks both as needing a
    // format.
    EXPECT_FALSE(o.config.powerA || o.config.powerB);
    EXPECT_TRUE(o.config.formatNeededA && o.config.formatNeededB);
    EXPECT_FALSE(o.config.ident[sim::IDENT_MAC].present);
    EXPECT_EQ(o.config.ident[sim::IDENT_OP].value, "Bench 7");
    // The 8 hex digits become 4 bytes, in the order given.
    EXPECT_EQ(o.config.optMem[0], 0x10);
    EXPECT_EQ(o.config.optMem[3], 0x02);
    ASSERT_EQ(o.config.faults.size(), 1u);
    // Giving a reply code also turns the fixed reply code on.
    EXPECT_TRUE(o.config.fixedReplyCode);
    EXPECT_EQ(o.config.replyCode, 0x117u);
    EXPECT_EQ(o.config.missingFile, sim::MissingFile::MinusOne);
    EXPECT_TRUE(o.config.forgetOnConnect);
    EXPECT_TRUE(o.config.appendChunks);
    EXPECT_EQ(o.config.replyHoldMs, 16u);
}

TEST(QsasimOptions, RefusesBadValues) {
    // Values are refused for range as well as for form: baud 9600, port 70000 and reply hold 1001
    // are refused, while 115200 and 16 are accepted above; optmem needs exactly 8 hex digits.
    const std::vector<std::vector<const char*>> bad = {
        {"--baud", "9600"},        {"--baud", "-38400"},   {"--tcp", "70000"},
        {"--tcp"},                 {"--optmem", "1002"},   {"--optmem", "10020AZZ"},
        {"--ident", "color=red"},  {"--ident", "model"},   {"--power", "c"},
        {"--fault-rate", "1.5"},   {"--fault-rate", "x"},  {"--device-code", "12G"},
        {"--idle-exit", "999999"}, {"--reply-code", "10000"}, {"--reply-code", "-1"},
        {"--missing-file", "none"}, {"--missing-file"}, {"--unknown"},
        {"--reply-hold", "1001"},  {"--reply-hold", "-16"}, {"--reply-hold", "16ms"},
    };
    // Each option set is parsed on fresh options, so one failure cannot hide another; a refusal
    // must also leave an error message.
    for (const auto& args : bad) {
        sim::SimOptions o;
        std::string error;
        EXPECT_FALSE(Parse(args, o, &error)) << args[0];
        EXPECT_FALSE(error.empty()) << args[0];
    }
}

}  // namespace
