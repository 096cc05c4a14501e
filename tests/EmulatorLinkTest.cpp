#include "link/EmulatorLink.h"
#include "link/SimulatedEmulator.h"
#include "link/TracingPort.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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
        // clang-format off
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
    // clang-format on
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

// The emulator acts on the start of a pulse only: a line going low while
// select-in is held low. Each case writes from the released state (control
// 0x04, data 0) and looks at where the strobes stored what.
TEST(SimulatedEmulator, LatchesOnFallingEdgesOnly)
{
    struct Stored {
        std::uint16_t address;
        std::uint8_t value;
    };
    struct Case {
        const char* what;
        std::vector<PortWrite> writes;
        std::vector<Stored> stored;
        // clang-format off
    } const cases[] = {
        {"auto-feed held low does not latch again",
         {{C1, 0x0C}, {D1, 0x34}, {C1, 0x0E}, {D1, 0x99}, {C1, 0x0E}, {C1, 0x0C}, {D1, 0x12}, {C1, 0x08},
          {C1, 0x0C}, {D1, 0xAB}, {C1, 0x0D}},
         {{0x1234, 0xAB}}},
        {"end of a pulse latches nothing",
         {{C1, 0x0C}, {D1, 0x34}, {C1, 0x0E}, {D1, 0x56}, {C1, 0x0C}, {D1, 0x12}, {C1, 0x08}, {D1, 0x78},
          {C1, 0x0C}, {D1, 0xAB}, {C1, 0x0D}, {D1, 0xCD}, {C1, 0x0C}},
         {{0x1234, 0xAB}}},
        {"strobe held low stores once",
         {{C1, 0x0C}, {D1, 0x01}, {C1, 0x0D}, {D1, 0x02}, {C1, 0x0D}, {C1, 0x0F}},
         {{0x0000, 0x01}}},
        {"a pulse begun unselected is not seen when select-in follows",
         {{D1, 0x77}, {C1, 0x05}, {C1, 0x0D}, {C1, 0x0C}, {C1, 0x0D}},
         {{0x0000, 0x77}}},
        {"initialise low with select-in released latches nothing",
         {{D1, 0x40}, {C1, 0x00}, {C1, 0x0C}, {D1, 0x22}, {C1, 0x0D}},
         {{0x0000, 0x22}}},
        {"three pulses in one write latch both address bytes before storing",
         {{C1, 0x0C}, {D1, 0x5A}, {C1, 0x0B}},
         {{0x5A5A, 0x5A}}},
        {"auto-feed and strobe together latch first; auto-feed held does not latch again",
         {{C1, 0x0C}, {D1, 0x10}, {C1, 0x0D}, {C1, 0x0C}, {D1, 0x20}, {C1, 0x0F}, {C1, 0x0E}, {D1, 0x30},
          {C1, 0x0F}},
         {{0x0000, 0x10}, {0x0020, 0x20}, {0x0020, 0x30}}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SimulatedEmulator sim(D1);
        SimulatedEmulator::Memory expected;
        expected.fill(0xFF);
        for (const auto& w : c.writes)
            sim.out(w.port, w.value);
        for (const auto& s : c.stored)
            expected[s.address] = s.value;
        EXPECT_EQ(sim.bytesStored(), c.stored.size()) << c.what;
        EXPECT_TRUE(sim.memory() == expected) << c.what;
        EXPECT_EQ(sim.portWrites(), c.writes.size()) << c.what;
        EXPECT_EQ(sim.controlRegister(), c.writes.back().value) << c.what;
    }
}

// With no delay to spin and nobody watching, a simulated emulator written to
// directly decodes the handshakes itself (outHandshakes). Behind a wrapper,
// which gets them as out() calls, the same emulator must end up exactly as
// it does when written directly, for every delay count and with or without
// an observer of the delays.
TEST(SimulatedEmulator, SameStateDirectOrBehindAWrapper)
{
    struct CountingObserver final : DelayObserver {
        void delayed(std::uint32_t) override { ++steps; }
        int steps = 0;
    };
    struct Case {
        std::int16_t delayCount;
        bool observed;
        std::int32_t dataPort;
    } const cases[] = {{0, false, D1}, {0, true, D1}, {-3, false, D1}, {1, false, D1}, {2, true, D1}, {0, false, D2}};
    std::FILE* devNull = std::fopen("/dev/null", "w");
    ASSERT_NE(devNull, nullptr);
    for (const auto& c : cases) {
        LinkState state{c.dataPort, c.dataPort + 2, c.delayCount};
        SimulatedEmulator direct(D1), wrapped(D1);
        TracingPort tracing(wrapped, devNull);
        EmulatorLink directLink(direct, state), wrappedLink(tracing, state);
        CountingObserver directSteps, wrappedSteps;
        if (c.observed) {
            directLink.setDelayObserver(&directSteps);
            wrappedLink.setDelayObserver(&wrappedSteps);
        }
        for (EmulatorLink* link : {&directLink, &wrappedLink}) {
            link->ONEPROM();
            for (unsigned i = 0; i < 300; ++i)
                link->WRITEBYTE(static_cast<std::uint16_t>(i * 0x0101 + 7), static_cast<std::uint8_t>(i * 37));
            link->ONEPROM();
        }
        const auto label = "DelayCount " + std::to_string(c.delayCount) + (c.observed ? " observed" : "") +
                           " data port " + std::to_string(c.dataPort);
        EXPECT_TRUE(direct.memory() == wrapped.memory()) << label;
        EXPECT_EQ(direct.portWrites(), wrapped.portWrites()) << label;
        EXPECT_EQ(direct.bytesStored(), wrapped.bytesStored()) << label;
        EXPECT_EQ(direct.foreignWrites(), wrapped.foreignWrites()) << label;
        EXPECT_EQ(direct.controlRegister(), wrapped.controlRegister()) << label;
        EXPECT_EQ(direct.portWrites() + direct.foreignWrites(), 3002u) << label;
        EXPECT_EQ(directSteps.steps, c.observed ? 3300 : 0) << label;
        EXPECT_EQ(wrappedSteps.steps, directSteps.steps) << label;
    }
    std::fclose(devNull);
}

// A port of one kind that a link writes to, and what it holds afterwards as
// text: the writes it saw, its trace, the emulator's memory and counters.
struct Subject {
    virtual ~Subject() = default;
    virtual PortOutput& port() = 0;
    virtual std::string held() = 0;
};

std::string hex(unsigned value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%X", value);
    return text;
}

struct Recorded final : Subject {
    RecordingPort recording;
    PortOutput& port() override { return recording; }
    std::string held() override
    {
        std::string text;
        for (const PortWrite& w : recording.writes)
            text += hex(w.port) + " " + hex(w.value) + "\n";
        return text;
    }
};

struct Simulated final : Subject {
    SimulatedEmulator emulator{D1};
    // Left mid-pulse with other bytes on the lines, as a run may find it.
    Simulated()
    {
        emulator.out(D1, 0x77);
        emulator.out(C1, 0x0D);
    }
    PortOutput& port() override { return emulator; }
    std::string held() override
    {
        std::string text = "writes " + std::to_string(emulator.portWrites()) + " stored " +
                           std::to_string(emulator.bytesStored()) + " foreign " +
                           std::to_string(emulator.foreignWrites()) + " control " + hex(emulator.controlRegister()) +
                           " latched " + hex(emulator.latchedAddress()) + ":";
        for (std::size_t a = 0; a < emulator.memory().size(); ++a)
            if (emulator.memory()[a] != 0xFF)
                text += " " + hex(static_cast<unsigned>(a)) + "=" + hex(emulator.memory()[a]);
        return text;
    }
};

struct Traced final : Subject {
    explicit Traced(std::unique_ptr<Subject> under)
        : inner(std::move(under)), log(std::tmpfile()), tracing(inner->port(), log)
    {
    }
    ~Traced() override { std::fclose(log); }
    PortOutput& port() override { return tracing; }
    std::string held() override
    {
        std::fflush(log);
        std::string text(static_cast<std::size_t>(std::ftell(log)), '\0');
        std::rewind(log);
        text.resize(std::fread(text.data(), 1, text.size(), log));
        return text + "inner:\n" + inner->held();
    }
    std::unique_ptr<Subject> inner;
    std::FILE* log;
    TracingPort tracing;
};

// A record's bytes handed to the link in one call (writeRun) reach every kind
// of port as the same register writes, in the same order, as WRITEBYTE byte
// by byte and as the handshake's writes made one by one with out(): the same
// writes seen and traced, the same memory, counters and latches in a
// simulated emulator (which decodes a run itself), on its own pair and on
// the other.
TEST(WriteRun, OneCallSameAsByteByByte)
{
    const std::vector<std::pair<const char*, std::function<std::unique_ptr<Subject>()>>> kinds = {
        {"recording port", [] { return std::make_unique<Recorded>(); }},
        {"simulated emulator", [] { return std::make_unique<Simulated>(); }},
        {"trace of a recording port", [] { return std::make_unique<Traced>(std::make_unique<Recorded>()); }},
        {"trace of a simulated emulator", [] { return std::make_unique<Traced>(std::make_unique<Simulated>()); }},
    };
    struct Run {
        std::uint16_t address;
        std::size_t count;
        std::int32_t dataPort;
    } const runs[] = {{0x1234, 14, D1},
                      {0xFFF9, 16, D1} /* wraps to 0x0008 */,
                      {0x00FF, 1, D1},
                      {0x4000, 0, D1},
                      {0x1234, 14, D2} /* not the emulator's pair */};
    std::uint8_t bytes[16];
    for (unsigned i = 0; i < 16; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 53 + 9);
    for (const Run& run : runs) {
        const auto data = static_cast<std::uint16_t>(run.dataPort), control = static_cast<std::uint16_t>(data + 2);
        std::vector<PortWrite> handshakes;
        for (std::size_t i = 0; i < run.count; ++i) {
            const auto address = static_cast<std::uint16_t>(run.address + i);
            const auto low = static_cast<std::uint8_t>(address & 0xFF), high = static_cast<std::uint8_t>(address >> 8);
            // clang-format off
            const std::vector<PortWrite> one = {{control, 0x0C}, {data, low}, {control, 0x0E}, {control, 0x0C},
                                                {data, high}, {control, 0x08}, {control, 0x0C},
                                                {data, bytes[i]}, {control, 0x0D}, {control, 0x0C}};
            // clang-format on
            handshakes.insert(handshakes.end(), one.begin(), one.end());
        }
        const LinkState state{run.dataPort, run.dataPort + 2, 0};
        for (const auto& [kind, make] : kinds) {
            const auto oneCall = make(), byteByByte = make(), writes = make();
            EmulatorLink(oneCall->port(), state).writeRun(run.address, bytes, run.count);
            EmulatorLink link(byteByByte->port(), state);
            for (std::size_t i = 0; i < run.count; ++i)
                link.WRITEBYTE(static_cast<std::uint16_t>(run.address + i), bytes[i]);
            for (const PortWrite& w : handshakes)
                writes->port().out(w.port, w.value);
            const std::string label = std::string(kind) + " at " + hex(run.address) + " count " +
                                      std::to_string(run.count) + " data port " + hex(data);
            EXPECT_EQ(oneCall->held(), writes->held()) << label;
            EXPECT_EQ(byteByByte->held(), writes->held()) << label;
        }
    }
}

} // namespace
} // namespace eprom::test
