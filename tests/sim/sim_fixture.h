#pragma once
// A simulated instrument on a pty (or TCP) with the host end opened.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "link/packet.h"
#include "sim/sim.h"
#include "tests/sim/host_link.h"

namespace simtest {

constexpr int kReplyTimeoutMs = 3000;
constexpr int kNoReplyWaitMs = 400;

struct Instrument {
    sim::SimulatorPtr sim;
    HostLink host;

    // Starts the simulator and opens the host end at the simulator's speed.
    void Start(const sim::SimConfig& config) {
        std::string error;
        sim = sim::StartSimulator(config, &error);
        ASSERT_TRUE(sim) << error;
        host.bigEndian = config.order == sim::ByteOrder::Big;
        if (config.useTcp)
            ASSERT_TRUE(OpenTcp(host, sim::SimulatorTcpPort(*sim)));
        else
            ASSERT_TRUE(OpenSerial(host, sim::SimulatorPtyPath(*sim), config.initialBaud));
    }
    // One request that must be answered with a sound reply.
    Reply Ask(uint32_t code, const Bytes& payload = {}) {
        Reply reply;
        EXPECT_TRUE(Exchange(host, code, payload, &reply, kReplyTimeoutMs)) << sim::CommandName(code);
        EXPECT_TRUE(reply.checksumsHold);
        return reply;
    }
    bool Answers(uint32_t code, const Bytes& payload = {}) {
        Reply reply;
        return Exchange(host, code, payload, &reply, kReplyTimeoutMs);
    }
    // No reply within a short wait (a reply, when it comes, is much faster).
    bool StaysSilent(uint32_t code, const Bytes& payload = {}) {
        Reply reply;
        return !Exchange(host, code, payload, &reply, kNoReplyWaitMs);
    }
    Bytes W(uint32_t v) const { return Word(v, host.bigEndian); }
    sim::InstrumentState State() { return sim::SimulatorSnapshot(*sim); }
};

}  // namespace simtest
