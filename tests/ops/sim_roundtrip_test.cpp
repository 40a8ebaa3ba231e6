// The operations against the simulated instrument, end to end on one link:
// what the updater sends must be what the instrument stores.
#include <gtest/gtest.h>

#include <string>

#include "link/serial_link.h"
#include "ops/control.h"
#include "ops/discovery.h"
#include "ops/files.h"
#include "ops/flash.h"
#include "ops/identify.h"
#include "sim/sim.h"
#include "tests/ops/srec_lines.h"
#include "tests/ops/wire_fixture.h"

namespace {

// Each case runs against a simulator speaking one byte order, which the search must detect.
class SimRoundTrip : public ::testing::TestWithParam<sim::ByteOrder> {
protected:
    // Starts the simulator and maps port 2 to its pseudo-terminal, so the port search finds the
    // instrument on port 2.
    void SetUp() override {
        sim::SimConfig config;
        config.order = GetParam();
        std::string error;
        instrument = sim::StartSimulator(config, &error);
        ASSERT_TRUE(instrument) << error;
        ports = std::make_unique<opswire::PortEnvironment>(
            std::map<int, std::string>{{2, sim::SimulatorPtyPath(*instrument)}});
    }
    // The link is closed however the test ended.
    void TearDown() override { CloseLink(session); }

    sim::SimulatorPtr instrument;
    std::unique_ptr<opswire::PortEnvironment> ports;
    std::unique_ptr<DeviceSession> owner = std::make_unique<DeviceSession>();
    DeviceSession& session = *owner;
};

TEST_P(SimRoundTrip, FindSwitchIdentifyProgramAndStore) {
    opswire::CapturedOutput output;
    // The search returns the port it found, 2, and sets swapBytes only for the big-endian
    // simulator.
    ASSERT_EQ(SearchComPorts(AllowedDeviceCodes, session, 0), 2);
    EXPECT_EQ(session.swapBytes, GetParam() == sim::ByteOrder::Big ? 1 : 0);

    // After the switch only the last probe speed reaches the instrument.
    ASSERT_EQ(ChangeBaudRate(session), 1);
    // The link is closed and found again on port 2 before the instrument is asked anything else.
    CloseLink(session);
    ASSERT_EQ(SearchComPorts(AllowedDeviceCodes, session, 2), 2);

    ASSERT_EQ(WhoAreYou(session), 1);
    EXPECT_EQ(session.appVersion, 0x0B040102u);
    EXPECT_EQ(session.flashBlocks, 64);

    // The erase comes before programming, and the image's one S3 record writes four bytes at
    // 0x01010000.
    ASSERT_EQ(EraseFlash(session), 1);
    const std::string image = "S0030000FC\r\n" + S3Line(0x01010000, {0x12, 0x34, 0x56, 0x78}) + "\r\n" +
                              "S70500000000FA\r\n";
    ASSERT_EQ(ProgramFlash(session, reinterpret_cast<const uint8_t*>(image.data()),
                           static_cast<uint32_t>(image.size()), "Firmware"),
              1);

    // A 700-byte page is stored as b:index.html, then its size and first four bytes are read back.
    const std::string page(700, 'p');
    ASSERT_EQ(DownloadFile(session, "b:index.html", reinterpret_cast<const uint8_t*>(page.data()),
                           static_cast<uint32_t>(page.size()), "Web Page"),
              1);
    EXPECT_EQ(QueryFileSize(session, "b:index.html"), 700);
    uint8_t header[4] = {};
    ASSERT_EQ(ReadFileHeader(session, header), 1);
    EXPECT_EQ(std::string(header, header + 4), "pppp");

    // The four bytes written to option memory must read back unchanged.
    const uint8_t stamp[4] = {0x10, 0x02, 0x0A, 0x02};
    ASSERT_EQ(WriteOptMem(session, stamp), 1);
    uint8_t stored[4] = {};
    ASSERT_EQ(ReadOptMem(session, stored), 1);
    EXPECT_EQ(std::string(stored, stored + 4), std::string(stamp, stamp + 4));
    ASSERT_EQ(SetUpdateState(session, 1), 1);
    ASSERT_EQ(SetDateTime(session), 1);
    // The collected text is discarded; only the simulator's state is checked.
    output.Take();

    // The snapshot shows what the instrument stored: no violations, the file on drive B, the four
    // flash bytes, one update state and a set clock.
    sim::InstrumentState state = sim::SimulatorSnapshot(*instrument);
    EXPECT_TRUE(state.violations.empty()) << state.violations.front();
    ASSERT_EQ(state.driveB.count("index.html"), 1u);
    EXPECT_EQ(state.driveB["index.html"].size(), 700u);
    // Flash bytes are held from the simulator's base address, so the record's address minus that
    // base indexes its first byte.
    const uint32_t offset = 0x01010000u - state.flash.base;
    ASSERT_GT(state.flash.bytes.size(), offset + 4);
    EXPECT_EQ(state.flash.bytes[offset], 0x12);
    EXPECT_EQ(state.flash.bytes[offset + 3], 0x78);
    ASSERT_EQ(state.updateStates.size(), 1u);
    EXPECT_EQ(state.updateStates[0], 1u);
    EXPECT_TRUE(state.clockSet);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, SimRoundTrip, ::testing::Values(sim::ByteOrder::Big, sim::ByteOrder::Little),
                         [](const ::testing::TestParamInfo<sim::ByteOrder>& info) {
                             return std::string(info.param == sim::ByteOrder::Big ? "BigEndian" : "LittleEndian");
                         });

}  // namespace
