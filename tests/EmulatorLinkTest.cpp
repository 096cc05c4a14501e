#include "link/EmulatorLink.h"
#include "link/SimulatedEmulator.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace eprom::test {
namespace {

constexpr std::uint16_t D1 = 0x378, C1 = 0x37A, D2 = 0x278, C2 = 0x27A;

TEST(WriteByte, TenWritesInHandshakeOrder)
{
    struct Case {
        std::int32_t dataPort;
        std::uint16_t address;
        std::uint8_t data;
        std::vector<PortWrite> writes;
    } const cases[] = {
        {D1, 0x1234, 0xAB, {{C1, 0x0C}, {D1, 0x34}, {C1, 0x0E}, {C1, 0x0C}, {D1, 0x12},
                            {C1, 0x08}, {C1, 0x0C}, {D1, 0xAB}, {C1, 0x0D}, {C1, 0x0C}}},
        // Repeated values are still written: the emulator counts the edges.
        {D1, 0x00FF, 0x00, {{C1, 0x0C}, {D1, 0xFF}, {C1, 0x0E}, {C1, 0x0C}, {D1, 0x00},
                            {C1, 0x08}, {C1, 0x0C}, {D1, 0x00}, {C1, 0x0D}, {C1, 0x0C}}},
        {D1, 0xFFFF, 0xFF, {{C1, 0x0C}, {D1, 0xFF}, {C1, 0x0E}, {C1, 0x0C}, {D1, 0xFF},
                            {C1, 0x08}, {C1, 0x0C}, {D1, 0xFF}, {C1, 0x0D}, {C1, 0x0C}}},
        {D2, 0x1234, 0xAB, {{C2, 0x0C}, {D2, 0x34}, {C2, 0x0E}, {C2, 0x0C}, {D2, 0x12},
                            {C2, 0x08}, {C2, 0x0C}, {D2, 0xAB}, {C2, 0x0D}, {C2, 0x0C}}},
    };
    for (const auto& c : cases) {
        RecordingPort port;
        LinkState state{c.dataPort, c.dataPort + 2, 0};
        EmulatorLink link(port, state);
        link.WRITEBYTE(c.address, c.data);
        EXPECT_EQ(port.writes, c.writes) << std::hex << c.address;
    }
}

TEST(OneProm, SingleIdleWriteToControl)
{
    RecordingPort port;
    LinkState state{D2, C2, 5};
    EmulatorLink link(port, state);
    link.ONEPROM();
    EXPECT_EQ(port.writes, (std::vector<PortWrite>{{C2, 0x04}}));
}

// Records port writes and delays in one stream: -1 for a write, the
// iteration count for a delay.
class Interleaving final : public PortOutput, public DelayObserver {
public:
    void out(std::uint16_t, std::uint8_t) override { log.push_back(-1); }
    void delayed(std::uint32_t iterations) override { log.push_back(static_cast<long>(iterations)); }
    std::vector<long> log;
};

TEST(WriteByte, ElevenDelaysAroundTenWrites)
{
    struct Case {
        std::int16_t delayCount;
        long iterationsPerDelay;
    } const cases[] = {{0, 0}, {-1, 0}, {-32768, 0}, {1, 10}, {2, 20}, {9999, 99990}};
    for (const auto& c : cases) {
        Interleaving probe;
        LinkState state{D1, C1, c.delayCount};
        EmulatorLink link(probe, state);
        link.setDelayObserver(&probe);
        link.WRITEBYTE(0x1234, 0xAB);
        std::vector<long> expected{c.iterationsPerDelay};
        for (int i = 0; i < 10; ++i) {
            expected.push_back(-1);
            expected.push_back(c.iterationsPerDelay);
        }
        EXPECT_EQ(probe.log, expected) << "DelayCount " << c.delayCount;
    }
}

TEST(BusyWait, RunsTenIterationsPerUnit)
{
    EXPECT_EQ(busyWait(0), 0u);
    EXPECT_EQ(busyWait(-5), 0u);
    EXPECT_EQ(busyWait(1), 10u);
    EXPECT_EQ(busyWait(9999), 99990u);
    EXPECT_EQ(busyWait(32767), 327670u);
}

TEST(SimulatedEmulator, LatchesHandshakeIntoMemory)
{
    SimulatedEmulator sim(D1);
    LinkState state{D1, C1, 0};
    EmulatorLink link(sim, state);
    link.ONEPROM();
    link.WRITEBYTE(0x1234, 0xAB);
    link.WRITEBYTE(0x00FF, 0x00);
    link.WRITEBYTE(0xFFFF, 0x5A);
    link.ONEPROM();
    EXPECT_EQ(sim.memory()[0x1234], 0xAB);
    EXPECT_EQ(sim.memory()[0x00FF], 0x00);
    EXPECT_EQ(sim.memory()[0xFFFF], 0x5A);
    EXPECT_EQ(sim.memory()[0x1235], 0xFF);
    EXPECT_EQ(sim.bytesStored(), 3u);
    EXPECT_EQ(sim.portWrites(), 32u);
    EXPECT_EQ(sim.controlRegister(), 0x04);
}

TEST(SimulatedEmulator, IgnoresOtherPortAndUnselectedStrobes)
{
    SimulatedEmulator sim(D1);
    // The same handshake on LPT 2 never reaches an emulator on LPT 1.
    LinkState lpt2{D2, C2, 0};
    EmulatorLink other(sim, lpt2);
    other.WRITEBYTE(0x0000, 0x11);
    EXPECT_EQ(sim.foreignWrites(), 10u);
    // A strobe without select-in held low stores nothing.
    sim.out(D1, 0x22);
    sim.out(C1, 0x05);
    EXPECT_EQ(sim.bytesStored(), 0u);
    EXPECT_EQ(sim.memory()[0], 0xFF);
}

} // namespace
} // namespace eprom::test
