// The simulated flash: erase before programming, and the version it boots.
#include "tests/sim/sim_fixture.h"

namespace simtest {
namespace {

constexpr uint32_t kAppStart = 0x01004000;

class SimFlash : public ::testing::Test {
protected:
    void SetUp() override {
        sim::SimConfig config;
        config.resetSilenceMs = 0;
        instrument.Start(config);
    }
    uint32_t Program(uint32_t address, const Bytes& data) {
        return instrument.Ask(CMD_FLASH_RECORD, Concat(instrument.W(address), data)).status();
    }
    uint32_t Erase(uint32_t address) { return instrument.Ask(CMD_ERASE_FLASH, instrument.W(address)).status(); }
    // The version word of the delivered image: 16.2.10.2 after a zero word.
    const Bytes firstRecord = {0x00, 0x00, 0x00, 0x00, 0x10, 0x02, 0x0A, 0x02, 0xAB, 0xCD};
    Instrument instrument;
};

TEST_F(SimFlash, RefusesToProgramUnerasedFlashAndReportsIt) {
    EXPECT_EQ(Program(kAppStart, firstRecord), STATUS_COMMAND);
    sim::InstrumentState state = instrument.State();
    ASSERT_EQ(state.violations.size(), 1u);
    EXPECT_NE(state.violations[0].find("unerased"), std::string::npos);
    EXPECT_EQ(state.flash.cells[kAppStart - state.flash.base], sim::CELL_OLD);
}

TEST_F(SimFlash, ProgramsErasedFlashAndTakesARepeatButNoOverwrite) {
    ASSERT_EQ(Erase(kAppStart), STATUS_DONE);
    EXPECT_EQ(Program(kAppStart, firstRecord), STATUS_DONE);
    // A retry after a lost reply writes the same bytes again.
    EXPECT_EQ(Program(kAppStart, firstRecord), STATUS_DONE);
    EXPECT_TRUE(instrument.State().violations.empty());
    EXPECT_EQ(Program(kAppStart + 8, {0x00}), STATUS_COMMAND);
    // The next 8 KB block was never erased.
    EXPECT_EQ(Program(kAppStart + 0x2000, {0x01}), STATUS_COMMAND);
    sim::InstrumentState state = instrument.State();
    EXPECT_EQ(state.violations.size(), 2u);
    uint32_t at = kAppStart - state.flash.base;
    EXPECT_EQ(Bytes(state.flash.bytes.begin() + at, state.flash.bytes.begin() + at + 10), firstRecord);
}

TEST_F(SimFlash, BootLoaderAndMisalignedBlocksAreNotErased) {
    EXPECT_EQ(Erase(0x01000000), STATUS_COMMAND);   // the boot loader's own block
    EXPECT_EQ(Erase(0x01005000), STATUS_INVALID);   // inside an 8 KB block
    EXPECT_EQ(Erase(0x01018000), STATUS_INVALID);   // inside a 64 KB block
    EXPECT_EQ(Erase(0x01400000), STATUS_INVALID);   // past the 4 MB flash
    EXPECT_EQ(Erase(0x013F0000), STATUS_DONE);
    EXPECT_EQ(instrument.State().violations.size(), 1u);
}

TEST_F(SimFlash, ResetStartsTheProgrammedApplicationWithItsVersion) {
    ASSERT_EQ(Erase(kAppStart), STATUS_DONE);
    ASSERT_EQ(Program(kAppStart, firstRecord), STATUS_DONE);
    instrument.Ask(CMD_RESET);
    Reply who;
    // The instrument is deaf while it restarts; the host asks again.
    for (int i = 0; i < 20 && !Exchange(instrument.host, CMD_WHO_ARE_YOU, {}, &who, kNoReplyWaitMs); ++i) {
    }
    std::string text(who.payload.begin(), who.payload.end());
    EXPECT_NE(text.find("Micro App Version = 16.2.10.2\r\n"), std::string::npos) << text;
    EXPECT_TRUE(who.statusWord & kStatusInApplication);
}

TEST_F(SimFlash, ResetWithAnErasedApplicationStaysInTheBootLoader) {
    ASSERT_EQ(Erase(kAppStart), STATUS_DONE);
    instrument.Ask(CMD_RESET);
    Reply ping;
    for (int i = 0; i < 20 && !Exchange(instrument.host, CMD_PING, {}, &ping, kNoReplyWaitMs); ++i) {
    }
    EXPECT_FALSE(ping.statusWord & kStatusInApplication);
    Reply who = instrument.Ask(CMD_WHO_ARE_YOU);
    std::string text(who.payload.begin(), who.payload.end());
    EXPECT_EQ(text.find("Micro App Version"), std::string::npos) << text;
}

}  // namespace
}  // namespace simtest
