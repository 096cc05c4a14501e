// The halved lane rule for byte-addressed text images: each lane's ROM must
// hold the byte at file address A at offset + A/2, which is what srec_cat's
// -split 2 filter makes of the same image.
#include "support/LoadFixture.h"
#include "support/ToolDir.h"

#include <gtest/gtest.h>

#include <random>

namespace eprom::test {
namespace {

std::string memoryOf(const LoadFixture& f)
{
    return std::string(f.sim.memory().begin(), f.sim.memory().end());
}

const char* laneName(ByteLane lane)
{
    return lane == ByteLane::EvenBytes ? "even" : lane == ByteLane::OddBytes ? "odd" : "all";
}

class HalvedLanes : public ::testing::Test {
protected:
    // 3001 bytes from the odd address 0x1235: records start on odd and even
    // addresses and the last one is short.
    void SetUp() override { dir_.put("pattern.bin", randomBytes(3001, 77)); }

    ToolDir dir_;
};

TEST_F(HalvedLanes, LanesMatchSrecCatSplit)
{
    struct Case {
        const char* name;
        FileFormat format;
        std::string make; // writes "image" from pattern.bin
        // clang-format off
    } const cases[] = {
        {"srec_cat Intel HEX, 17-byte records", FileFormat::IntelHex,
         "srec_cat pattern.bin -binary -offset 0x1235 -o image -intel -obs=17"},
        {"objcopy S-records", FileFormat::Motorola,
         "objcopy -I binary -O srec --change-addresses 0x1235 pattern.bin image"},
    };
    // clang-format on
    for (const auto& c : cases) {
        ASSERT_EQ(dir_.sh(c.make), 0) << c.name;
        const std::string image = dir_.get("image");
        const char* inFormat = c.format == FileFormat::IntelHex ? "-intel" : "-motorola";
        for (const std::uint16_t offset : {0x0000, 0x8000, 0x4001}) {
            for (const ByteLane lane : {ByteLane::EvenBytes, ByteLane::OddBytes, ByteLane::AllBytes}) {
                // The lane's bytes are those whose offset + A has its parity:
                // an odd offset takes the other half of the file.
                const unsigned parity = (lane == ByteLane::OddBytes ? 1u : 0u) ^ (offset & 1u);
                const std::string split = lane == ByteLane::AllBytes ? "" : " -split 2 " + std::to_string(parity);
                ASSERT_EQ(dir_.sh(std::string("srec_cat image ") + inFormat + split + " -offset " +
                                  std::to_string(offset) +
                                  " -crop 0 0x10000 -fill 0xFF 0 0x10000 -o expected.bin -binary"),
                          0);
                const std::string expected = dir_.get("expected.bin");
                ASSERT_EQ(expected.size(), 65536u);

                LoadFixture f;
                f.loader.setLaneAddress(LaneAddress::Halved);
                EXPECT_EQ(f.load(image, c.format, lane, offset), RunEnd::Completed);
                EXPECT_TRUE(memoryOf(f) == expected) << c.name << ", lane " << laneName(lane) << ", offset " << offset;
                EXPECT_TRUE(f.host.boxes.empty()) << c.name;
            }
        }
    }
}

TEST(HalvedLanesByHand, OddRecordsAndTheWrap)
{
    struct Case {
        const char* name;
        std::string image;
        ByteLane lane;
        std::uint16_t offset;
        std::map<int, int> memory;
        // clang-format off
    } const cases[] = {
        // 5 bytes 10..14 at 1001..1005: even A = 1002, 1004 -> 801, 802.
        {"odd start, even lane", ":051001001011121314FF\r\n", ByteLane::EvenBytes, 0, {{0x801, 0x11}, {0x802, 0x13}}},
        {"odd start, odd lane", ":051001001011121314FF\r\n", ByteLane::OddBytes, 0,
         {{0x800, 0x10}, {0x801, 0x12}, {0x802, 0x14}}},
        // Offset 0101: the even lane takes odd A, placed at 0101 + A/2.
        {"odd start, odd offset", ":051001001011121314FF\r\n", ByteLane::EvenBytes, 0x0101,
         {{0x901, 0x10}, {0x902, 0x12}, {0x903, 0x14}}},
        // A runs FFFE FFFF 0000 0001: A/2 drops from 7FFF to 0 at the wrap.
        {"record over the top, even lane", "S107FFFEA0A1A2A3FF\n", ByteLane::EvenBytes, 0x10,
         {{0x800F, 0xA0}, {0x0010, 0xA2}}},
        {"record over the top, odd lane", "S107FFFEA0A1A2A3FF\n", ByteLane::OddBytes, 0x10,
         {{0x800F, 0xA1}, {0x0010, 0xA3}}},
        // Offset + A/2 wraps too.
        {"offset past the top", ":02FFFE00B0B1FF\r\n", ByteLane::EvenBytes, 0x9000, {{0x0FFF, 0xB0}}},
    };
    // clang-format on
    for (const auto& c : cases) {
        LoadFixture f;
        f.loader.setLaneAddress(LaneAddress::Halved);
        const FileFormat format = c.image.front() == ':' ? FileFormat::IntelHex : FileFormat::Motorola;
        EXPECT_EQ(f.load(c.image, format, c.lane, c.offset), RunEnd::Completed) << c.name;
        EXPECT_EQ(f.written(), c.memory) << c.name;
    }
}

TEST(HalvedLanesByHand, BinaryImagesAreTheSameUnderBothRules)
{
    const std::string image = randomBytes(1001, 5);
    for (const std::uint16_t offset : {0x0000, 0x0003, 0xFF01}) {
        for (const ByteLane lane : {ByteLane::EvenBytes, ByteLane::OddBytes}) {
            LoadFixture record, halved;
            halved.loader.setLaneAddress(LaneAddress::Halved);
            EXPECT_EQ(record.load(image, FileFormat::Binary, lane, offset), RunEnd::Completed);
            EXPECT_EQ(halved.load(image, FileFormat::Binary, lane, offset), RunEnd::Completed);
            EXPECT_TRUE(memoryOf(record) == memoryOf(halved)) << laneName(lane) << ", offset " << offset;
            EXPECT_EQ(record.sim.bytesStored(), halved.sim.bytesStored());
        }
    }
}

} // namespace
} // namespace eprom::test
