// Reading the instrument's identification text and classifying its flash.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ops/identify.h"

namespace {

// A complete reply: one key = value pair per line, each ended by CR LF.
const char* const kFullReply =
    "Model = K70QSA\r\n"
    "Boot Loader = 2.01\r\n"
    "Op Name = Bench 2\r\n"
    "Micro App Version = 11.4.1.2\r\n"
    "Hardware Version = C\r\n"
    "FLASH ID = 0089/88C5\r\n"
    "MAC = 00:0A:35:00:01:22\r\n";

class IdentificationParse : public ::testing::Test {
protected:
    // The session is far too large for the stack of a test.
    std::unique_ptr<DeviceSession> owner = std::make_unique<DeviceSession>();
    DeviceSession& session = *owner;
    // Passes the text as a NUL-terminated string. Calls within one test share the session, so
    // later parses see what earlier ones stored.
    void Parse(const std::string& text) { ParseIdentification(session, text.c_str()); }
};

TEST_F(IdentificationParse, FullReplyFillsEveryFieldAndAFourLineSummary) {
    Parse(kFullReply);
    EXPECT_STREQ(session.model, "K70QSA");
    EXPECT_STREQ(session.bootLoader, "2.01");
    EXPECT_STREQ(session.opName, "Bench 2");
    EXPECT_EQ(session.appVersion, 0x0B040102u);
    EXPECT_STREQ(session.appVersionText, "11.04.01.02");
    EXPECT_STREQ(session.hardwareVersion, "C");
    EXPECT_STREQ(session.flashId, "0089/88C5");
    EXPECT_STREQ(session.macAddress, "00:0A:35:00:01:22");
    EXPECT_EQ(session.flashBlocks, 64);
    EXPECT_STREQ(session.lastError,
                 "Model: K70QSA, Flash ID is 0089/88C5\n"
                 "Bootloader: 2.01, Application is 11.04.01.02\n"
                 "Flash Type: Intel C3 4 MByte, Hardware is C\n"
                 "MAC Address: 00:0A:35:00:01:22\n");
}

// The second call starts from the session the first one left. The upper-case key sets the value
// whether its line comes before or after the mixed-case one.
TEST_F(IdentificationParse, UpperCaseKeyWinsWhicheverLineComesFirst) {
    Parse("MODEL = B\r\nModel = A\r\n");
    EXPECT_STREQ(session.model, "B");
    Parse("Model = A\r\nMODEL = B\r\nHardware Version = h1\r\nHARDWARE VERSION = H2\r\n");
    EXPECT_STREQ(session.model, "B");
    EXPECT_STREQ(session.hardwareVersion, "H2");
}

TEST_F(IdentificationParse, UpperCaseBootLoaderWithOneBlankBeforeEquals) {
    Parse("BOOT LOADER = 1.7\r\n");
    EXPECT_STREQ(session.bootLoader, "1.7");
}

// Values end at the first blank, so "X1 Plus" gives X1. The operator name is the exception: it
// runs to the line end.
TEST_F(IdentificationParse, TokensStopAtBlanksButTheOperatorNameKeepsThem) {
    Parse("Model = X1 Plus\r\nOp Name = Bench 2 left\r\n");
    EXPECT_STREQ(session.model, "X1");
    EXPECT_STREQ(session.opName, "Bench 2 left");
}

TEST_F(IdentificationParse, OverLongValuesAreCutTo31Characters) {
    const std::string longToken(40, 'M');
    const std::string longName = "Bench " + std::string(40, 'n');
    Parse("Model = " + longToken + "\r\nOp Name = " + longName + "\r\nFLASH ID = " + longToken + "\r\n");
    EXPECT_EQ(std::string(session.model), longToken.substr(0, 31));
    EXPECT_EQ(std::string(session.opName), longName.substr(0, 31));
    EXPECT_EQ(std::string(session.flashId), longToken.substr(0, 31));
}

// Without CR LF, the operator name ends at the text's terminating NUL.
TEST_F(IdentificationParse, OperatorNameWithoutLineEndRunsToTheEndOfTheText) {
    Parse("Op Name = Bench 9");
    EXPECT_STREQ(session.opName, "Bench 9");
}

struct VersionCase {
    const char* line;
    uint32_t version;
    const char* text;
};

class AppVersionLine : public IdentificationParse, public ::testing::WithParamInterface<VersionCase> {};

// appVersion is set first, so the cases expecting 0 show that a missing or malformed line
// overwrites it rather than leaving it.
TEST_P(AppVersionLine, GivesVersionAndText) {
    session.appVersion = 0x12345678;
    Parse(GetParam().line);
    EXPECT_EQ(session.appVersion, GetParam().version);
    EXPECT_STREQ(session.appVersionText, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Versions, AppVersionLine,
    ::testing::Values(VersionCase{"Micro App Version = 16.2.10.2\r\n", 0x10020A02u, "16.02.10.02"},
                      VersionCase{"Micro App Version =1.2.3.4", 0x01020304u, "01.02.03.04"},
                      VersionCase{"Model = A\r\n", 0u, "Unknown"},
                      VersionCase{"Micro App Version = 11.4.1\r\n", 0u, "Unknown"},
                      VersionCase{"Micro App Version = 11.4.x.2\r\n", 0u, "Unknown"},
                      VersionCase{"Micro App Version = 99999999999.1.1.1\r\n", 0u, "Unknown"}));

// Each part here is far past two digits, so the full text would run past 31 characters; it is cut
// there and still ends with a NUL.
TEST_F(IdentificationParse, OversizedVersionNumbersStillGiveATerminatedText) {
    Parse("Micro App Version = 2000000000.2000000000.2000000000.2000000000\r\n");
    EXPECT_EQ(std::string(session.appVersionText).size(), 31u);
}

// Without a MAC line the summary keeps only three lines. The absent boot loader and hardware show
// as empty, the application shows as Unknown, and 0089/8893 gives the Intel B3 1 MByte type.
TEST_F(IdentificationParse, MissingMacGivesThreeLinesAndTheErrorText) {
    Parse("Model = K70QSA\r\nFLASH ID = 0089/8893\r\n");
    EXPECT_STREQ(session.macAddress, "ERROR: No MAC in WhoAreYou");
    EXPECT_STREQ(session.lastError,
                 "Model: K70QSA, Flash ID is 0089/8893\n"
                 "Bootloader: , Application is Unknown\n"
                 "Flash Type: Intel B3 1 MByte, Hardware is \n");
}

// An unrecognised identifier sets flashBlocks to 0 and turns the third summary line into an ERROR
// line naming the hardware.
TEST_F(IdentificationParse, UnknownFlashMarksTheThirdLine) {
    Parse("Hardware Version = C\r\nFLASH ID = 1234/5678\r\nMAC = m\r\n");
    EXPECT_EQ(session.flashBlocks, 0);
    EXPECT_NE(std::string(session.lastError).find("\nERROR: Flash Type: Unknown, Hardware: C\nMAC Address: m\n"),
              std::string::npos);
}

// Only the key FLASH ID is read, so this line sets neither the identifier nor the block count.
TEST_F(IdentificationParse, FlashIdOnlyUnderTheUpperCaseKey) {
    Parse("Flash ID = 0089/8893\r\n");
    EXPECT_STREQ(session.flashId, "");
    EXPECT_EQ(session.flashBlocks, 0);
}

struct FlashCase {
    const char* flashId;
    int blocks;
    const char* type;
};

class FlashTypes : public ::testing::TestWithParam<FlashCase> {};

// flashBlocks starts at 99, so each case, the unknown ones included, shows that IdentifyFlash
// stores the count it returns.
TEST_P(FlashTypes, IdentifierGivesBlocksAndDescription) {
    auto session = std::make_unique<DeviceSession>();
    session->flashBlocks = 99;
    std::snprintf(session->flashId, sizeof session->flashId, "%s", GetParam().flashId);
    EXPECT_EQ(IdentifyFlash(*session), GetParam().blocks);
    EXPECT_EQ(session->flashBlocks, GetParam().blocks);
    EXPECT_STREQ(session->flashType, GetParam().type);
}

INSTANTIATE_TEST_SUITE_P(Table, FlashTypes,
                         ::testing::Values(FlashCase{"0089/8893", 16, "Intel B3 1 MByte"},
                                           FlashCase{"0089/8891", 32, "Intel B3 2 MByte"},
                                           FlashCase{"0089/8897", 64, "Intel B3 4 MByte"},
                                           FlashCase{"0089/88C5", 64, "Intel C3 4 MByte"},
                                           FlashCase{"0020/88BB", 64, "Numonyx 4 MByte"},
                                           FlashCase{"3750/3750", 1, "Rabbit 512 KByte"},
                                           // found anywhere in the identifier
                                           FlashCase{"x0089/8891y", 32, "Intel B3 2 MByte"},
                                           // the test is case-sensitive
                                           FlashCase{"0089/88c5", 0, "Unknown"},
                                           FlashCase{"", 0, "Unknown"}));

}  // namespace
