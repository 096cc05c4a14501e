// Sending only what changed must leave the emulator exactly as a full load
// would, whatever it held before this process first wrote to it.
#include "control/EmulatorShadow.h"
#include "support/LoadFixture.h"
#include "support/ToolDir.h"
#include "support/WriteFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace eprom::test {
namespace {

// Addresses are cut to 16 bits, so a run past 0xFFFF goes on at 0: from 0xFF00, 0x200 bytes fill
// 0xFF00-0xFFFF and then 0x0000-0x00FF.
LoadWrites randomAt(std::uint16_t from, std::size_t count, unsigned seed)
{
    const std::string data = randomBytes(count, seed);
    LoadWrites writes;
    for (std::size_t i = 0; i < count; ++i)
        writes.write(static_cast<std::uint16_t>(from + i), static_cast<std::uint8_t>(data[i]));
    return writes;
}

// Works on a copy taken by value, so the image passed in stays as it was and can be used again in
// later cases.
LoadWrites with(LoadWrites writes, std::uint16_t address, std::uint8_t value)
{
    writes.write(address, value);
    return writes;
}

// Lists the written addresses in ascending order, so a delta compared with it must match in order
// as well as in content.
std::vector<std::uint16_t> all(const LoadWrites& writes)
{
    std::vector<std::uint16_t> out;
    for (std::size_t a = 0; a < LoadWrites::kSize; ++a)
        if (writes.written.test(a))
            out.push_back(static_cast<std::uint16_t>(a));
    return out;
}

using Memory = std::array<std::uint8_t, LoadWrites::kSize>;

TEST(EmulatorShadow, DeltaLoadsLeaveWhatFullLoadsLeave)
{
    ToolDir dir;
    dir.put("a.bin", randomBytes(2048, 11));
    dir.put("b.bin", randomBytes(16, 12));
    ASSERT_EQ(dir.sh("srec_cat a.bin -binary -offset 0x2000 -o a.hex -intel"), 0);
    // The excluded range is half-open: 0x2400-0x240F, 16 bytes, is cut out to make room for b.bin.
    // Without the cut, srec_cat would meet contradictory values for the same addresses.
    ASSERT_EQ(dir.sh("srec_cat a.bin -binary -offset 0x2000 -exclude 0x2400 0x2410 "
                     "b.bin -binary -offset 0x2400 -o patched.hex -intel"),
              0);
    const LoadWrites tool = collectLoad(dir.get("a.hex"), FileFormat::IntelHex);
    const LoadWrites patched = collectLoad(dir.get("patched.hex"), FileFormat::IntelHex);
    ASSERT_EQ(tool.written.count(), 2048u);
    std::vector<std::uint16_t> patchDelta;
    // The expected delta is worked out byte by byte, because a random patch byte may happen to
    // equal the one it replaces and then need not be sent.
    for (std::uint16_t a = 0x2400; a < 0x2410; ++a)
        if (tool.memory[a] != patched.memory[a])
            patchDelta.push_back(a);
    ASSERT_FALSE(patchDelta.empty());

    const LoadWrites low = randomAt(0x1000, 0x800, 1);
    const LoadWrites high = randomAt(0x8000, 0x300, 2);
    const LoadWrites across = randomAt(0x1400, 0x800, 3); // overlaps the top half of `low`
    // Shares no address with `low` (0x1000-0x17FF) or `high` (0x8000-0x82FF), so a later load of
    // `low` must still be sent whole.
    const LoadWrites wrapping = randomAt(0xFF00, 0x200, 4);

    struct Case {
        const char* name;
        std::vector<LoadWrites> loads;
        bool invalidateBeforeLast;
        // The overlapping cases leave this unset: in 0x1400-0x17FF two random images may agree at
        // some addresses, so the exact delta is not spelled out.
        std::optional<std::vector<std::uint16_t>> lastDelta; // nothing: only the memory is checked
        // clang-format off
    } const cases[] = {
        {"the same image twice", {low, low}, false, std::vector<std::uint16_t>{}},
        {"one byte changed", {low, with(low, 0x1234, low.memory[0x1234] ^ 0x40)}, false,
         std::vector<std::uint16_t>{0x1234}},
        {"an FF at a never-written address", {low, with(low, 0x3000, 0xFF)}, false, std::vector<std::uint16_t>{0x3000}},
        {"a disjoint image", {low, high}, false, all(high)},
        {"an overlapping image", {low, across}, false, std::nullopt},
        {"an image over the top of the window", {high, wrapping, low}, false, all(low)},
        {"back to the first after a disjoint one", {low, high, low}, false, std::vector<std::uint16_t>{}},
        {"back to the first after an overlapping one", {low, across, low}, false, std::nullopt},
        {"tool-made image, then patched by srec_cat", {tool, patched}, false, patchDelta},
        {"the same image after a load that broke off", {low, low}, true, all(low)},
    };
    // clang-format on
    for (const auto& c : cases) {
        // The emulator held something unknown before this process came.
        const std::string garbage = randomBytes(LoadWrites::kSize, 99);
        // Both memories start from the same garbage. `full` gets every written byte and `delta`
        // only the sent ones, so a byte wrongly left out keeps its garbage and shows up, unless
        // the two happen to be equal.
        Memory full, delta;
        std::copy(garbage.begin(), garbage.end(), full.begin());
        delta = full;

        EmulatorShadow shadow;
        std::vector<std::uint16_t> sent;
        for (std::size_t i = 0; i < c.loads.size(); ++i) {
            const LoadWrites& load = c.loads[i];
            // The last image equals the one before it, yet all of it is expected again: after
            // invalidate() nothing committed earlier may count as known.
            if (c.invalidateBeforeLast && i + 1 == c.loads.size())
                shadow.invalidate();
            // Must come before commit(): once the load is committed its bytes count as known, and
            // its own delta would be empty.
            sent = shadow.delta(load);
            for (const std::uint16_t a : sent)
                delta[a] = load.memory[a];
            for (const std::uint16_t a : all(load))
                full[a] = load.memory[a];
            shadow.commit(load);
            EXPECT_TRUE(delta == full) << c.name << ", load " << i + 1;
        }
        // `sent` still holds the delta of the last load here.
        if (c.lastDelta) {
            EXPECT_EQ(sent, *c.lastDelta) << c.name;
        }
        EXPECT_TRUE(std::is_sorted(sent.begin(), sent.end())) << c.name;
    }
}

TEST(EmulatorShadow, FirstLoadSendsEverythingAndCommitKeepsUnwrittenAddresses)
{
    EmulatorShadow shadow;
    const LoadWrites low = randomAt(0x1000, 0x10, 1);
    EXPECT_EQ(shadow.delta(low), all(low));
    shadow.commit(low);
    // Shares no address with `low`, so the checks below show that a commit adds to what is known
    // instead of replacing it.
    shadow.commit(randomAt(0x2000, 0x10, 2));
    for (std::uint16_t a = 0x1000; a < 0x1010; ++a) {
        EXPECT_TRUE(shadow.knows(a));
        EXPECT_EQ(shadow.value(a), low.memory[a]);
    }
    // The first address past `low`, which neither commit wrote.
    EXPECT_FALSE(shadow.knows(0x1010));
}

// The collector sees the same bytes as the simulated emulator, whether fed
// through the port handshake or one call per written byte.
TEST(WriteCollector, RecordsWhatTheSimulatedEmulatorStores)
{
    const std::string image = randomBytes(3000, 21);
    for (const ByteLane lane : {ByteLane::AllBytes, ByteLane::OddBytes}) {
        LoadFixture f;
        ASSERT_EQ(f.load(image, FileFormat::Binary, lane, 0xF000), RunEnd::Completed);
        const LoadWrites writes = collectLoad(image, FileFormat::Binary, lane, 0xF000);
        // One lane takes every other byte of the image, so 3000 bytes give 1500 writes.
        EXPECT_EQ(writes.written.count(), lane == ByteLane::AllBytes ? 3000u : 1500u);
        // Goes through unwritten addresses too, so both sides must also agree on what those read
        // as. The assertion stops at the first mismatch.
        for (std::size_t a = 0; a < LoadWrites::kSize; ++a)
            ASSERT_EQ(writes.at(a), f.sim.memory()[a]) << a;
    }
    WriteCollector collector;
    // Two writes to one address count as one written address, and the later value stays.
    collector.wrote(0x10, 0xFF);
    collector.wrote(0x10, 0x22);
    EXPECT_EQ(collector.writes().written.count(), 1u);
    EXPECT_EQ(collector.writes().memory[0x10], 0x22);
    collector.clear();
    EXPECT_EQ(collector.writes().written.count(), 0u);
}

} // namespace
} // namespace eprom::test
