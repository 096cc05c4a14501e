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
                // The lane's bytes are those whose file address A has its
                // parity: an odd offset moves them, never swaps the lanes.
                const unsigned parity = lane == ByteLane::OddBytes ? 1u : 0u;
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

// Two 64 KiB ROMs hold a 128 KiB image: the file address counts past 64 KiB
// (Intel HEX 02 and 04 records, S2 and S3 addresses) before it is halved.
TEST_F(HalvedLanes, ImageOf128KiBFillsBothLanes)
{
    dir_.put("big.bin", randomBytes(131072, 78));
    struct Case {
        const char* name;
        FileFormat format;
        const char* make;
    } const cases[] = {
        {"srec_cat Intel HEX", FileFormat::IntelHex, "srec_cat big.bin -binary -o image -intel"},
        {"objcopy S-records", FileFormat::Motorola, "objcopy -I binary -O srec big.bin image"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(dir_.sh(c.make), 0) << c.name;
        const char* inFormat = c.format == FileFormat::IntelHex ? "-intel" : "-motorola";
        for (const ByteLane lane : {ByteLane::EvenBytes, ByteLane::OddBytes}) {
            const std::string parity = lane == ByteLane::OddBytes ? "1" : "0";
            ASSERT_EQ(dir_.sh(std::string("srec_cat image ") + inFormat + " -split 2 " + parity +
                              " -o expected.bin -binary"),
                      0);
            LoadFixture f;
            f.loader.setLaneAddress(LaneAddress::Halved);
            EXPECT_EQ(f.load(dir_.get("image"), c.format, lane, 0), RunEnd::Completed);
            EXPECT_TRUE(memoryOf(f) == dir_.get("expected.bin")) << c.name << ", lane " << laneName(lane);
            EXPECT_TRUE(f.host.boxes.empty()) << c.name;
        }
    }
}

// A 68000 board decodes only its ROMs' own address lines: CPU address A
// reaches ROM address A/2 modulo 64 KiB. An image linked at 0x3F0400 lands
// where the same image linked at 0x0400 does, 0x8200 against 0x0200 apart
// from the wrap.
TEST_F(HalvedLanes, HighLinkedImagesWrapLikeTheRomAddressLines)
{
    const std::string pattern = dir_.get("pattern.bin");
    struct Case {
        const char* name;
        FileFormat format;
        std::uint32_t base;
        std::uint16_t first; // where the image's first byte pair lands, offset 0
        const char* output;
    } const cases[] = {
        {"Intel HEX 04 records at 3F0400", FileFormat::IntelHex, 0x3F0400, 0x8200, "-intel"},
        {"S3 at 3F0400", FileFormat::Motorola, 0x3F0400, 0x8200, "-motorola -address-length=4"},
        {"Intel HEX at 0400", FileFormat::IntelHex, 0x0400, 0x0200, "-intel"},
        {"S3 at 0400", FileFormat::Motorola, 0x0400, 0x0200, "-motorola -address-length=4"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(dir_.sh("srec_cat pattern.bin -binary -offset " + std::to_string(c.base) + " -o image " + c.output),
                  0);
        for (const std::uint16_t offset : {0x0000, 0x0001}) {
            for (const ByteLane lane : {ByteLane::EvenBytes, ByteLane::OddBytes}) {
                LoadFixture f;
                f.loader.setLaneAddress(LaneAddress::Halved);
                EXPECT_EQ(f.load(dir_.get("image"), c.format, lane, offset), RunEnd::Completed);
                EXPECT_TRUE(f.host.boxes.empty()) << c.name;
                const std::size_t parity = lane == ByteLane::OddBytes ? 1 : 0;
                std::string expected(65536, '\xFF');
                for (std::size_t p = parity; p < pattern.size(); p += 2)
                    expected[(c.first + offset + p / 2) & 0xFFFF] = pattern[p];
                EXPECT_EQ(f.at(static_cast<std::uint16_t>(c.first + offset)),
                          static_cast<unsigned char>(pattern[parity]));
                EXPECT_TRUE(memoryOf(f) == expected) << c.name << ", lane " << laneName(lane) << ", offset " << offset;
            }
        }
    }
}

// Two 64 KiB ROMs take 128 KiB; four bytes more put two on each lane where
// the image's first bytes are. The load goes to its end and says how many.
TEST_F(HalvedLanes, ImageLargerThanThePairIsReported)
{
    dir_.put("big.bin", randomBytes(131072 + 4, 79));
    ASSERT_EQ(dir_.sh("srec_cat big.bin -binary -o image -intel"), 0);
    for (const ByteLane lane : {ByteLane::EvenBytes, ByteLane::OddBytes}) {
        LoadFixture f;
        f.loader.setLaneAddress(LaneAddress::Halved);
        EXPECT_EQ(f.load(dir_.get("image"), FileFormat::IntelHex, lane, 0), RunEnd::Completed);
        EXPECT_EQ(f.host.boxes, std::vector<std::string>{"2 bytes of the image share a ROM address with others: the "
                                                         "image is larger than the ROM pair"})
            << laneName(lane);
    }
}

TEST(HalvedLanesByHand, OddRecordsAndTheTop)
{
    struct Case {
        const char* name;
        std::string image;
        ByteLane lane;
        std::uint16_t offset;
        std::map<int, int> memory;
        std::vector<std::string> boxes;
        // clang-format off
    } const cases[] = {
        // 5 bytes 10..14 at 1001..1005: even A = 1002, 1004 -> 801, 802.
        {"odd start, even lane", ":051001001011121314FF\r\n", ByteLane::EvenBytes, 0, {{0x801, 0x11}, {0x802, 0x13}}, {}},
        {"odd start, odd lane", ":051001001011121314FF\r\n", ByteLane::OddBytes, 0,
         {{0x800, 0x10}, {0x801, 0x12}, {0x802, 0x14}}, {}},
        // Offset 0101: the even lane still takes even A, placed at 0101 + A/2.
        {"odd start, odd offset", ":051001001011121314FF\r\n", ByteLane::EvenBytes, 0x0101,
         {{0x902, 0x11}, {0x903, 0x13}}, {}},
        // A runs FFFE FFFF 10000 10001: A/2 goes on from 7FFF to 8000.
        {"record over 64 KiB, even lane", "S107FFFEA0A1A2A3FF\n", ByteLane::EvenBytes, 0x10,
         {{0x800F, 0xA0}, {0x8010, 0xA2}}, {}},
        {"record over 64 KiB, odd lane", "S107FFFEA0A1A2A3FF\n", ByteLane::OddBytes, 0x10,
         {{0x800F, 0xA1}, {0x8010, 0xA3}}, {}},
        {"extended linear address", ":020000040001F9\r\n:02000000C0C1FF\r\n", ByteLane::OddBytes, 0,
         {{0x8000, 0xC1}}, {}},
        {"extended segment address", ":020000021000EC\r\n:02000200C0C1FF\r\n", ByteLane::EvenBytes, 0,
         {{0x8001, 0xC0}}, {}},
        // A runs 1FFFE 1FFFF, then the segment's 16-bit offset wraps: 10000
        // 10001, whose halves are 8000; a linear base runs on to 20000.
        {"segment record across FFFF, even lane", ":020000021000EC\r\n:04FFFE00A0A1A2A3FF\r\n",
         ByteLane::EvenBytes, 0, {{0xFFFF, 0xA0}, {0x8000, 0xA2}}, {}},
        {"segment record across FFFF, odd lane", ":020000021000EC\r\n:04FFFE00A0A1A2A3FF\r\n",
         ByteLane::OddBytes, 0, {{0xFFFF, 0xA1}, {0x8000, 0xA3}}, {}},
        {"linear record across FFFF", ":020000040001F9\r\n:04FFFE00A0A1A2A3FF\r\n", ByteLane::EvenBytes, 0,
         {{0xFFFF, 0xA0}, {0x0000, 0xA2}}, {}},
        {"a linear base after a segment runs on", ":020000021000EC\r\n:020000040001F9\r\n:04FFFE00A0A1A2A3FF\r\n",
         ByteLane::OddBytes, 0, {{0xFFFF, 0xA1}, {0x0000, 0xA3}}, {}},
        {"S2 address", "S206010000D0D1FF\n", ByteLane::EvenBytes, 0, {{0x8000, 0xD0}}, {}},
        // The ROM's address lines wrap: 9000 + 7FFF lands at 0FFF, A/2 past
        // 64 KiB at A/2 modulo 64 KiB.
        {"offset past the top", ":02FFFE00B0B1FF\r\n", ByteLane::EvenBytes, 0x9000, {{0x0FFF, 0xB0}}, {}},
        {"past 128 KiB", ":020000040002F8\r\n:04FFFC00E0E1E2E3FF\r\n", ByteLane::OddBytes, 0,
         {{0x7FFE, 0xE1}, {0x7FFF, 0xE3}}, {}},
        // Records that overlap write one file address twice, the later
        // wins: no meeting of two image bytes.
        {"overlapping records", ":0400100010111213FF\r\n:020012002223FF\r\n", ByteLane::EvenBytes, 0,
         {{0x0008, 0x10}, {0x0009, 0x22}}, {}},
        // 00010 and 20010 meet at ROM address 0008: one byte too many.
        {"two file addresses meet", ":020010001011FF\r\n:020000040002F8\r\n:020010003031FF\r\n",
         ByteLane::EvenBytes, 0, {{0x0008, 0x30}},
         {"1 byte of the image shares a ROM address with others: the image is larger than the ROM pair"}},
    };
    // clang-format on
    for (const auto& c : cases) {
        LoadFixture f;
        f.loader.setLaneAddress(LaneAddress::Halved);
        const FileFormat format = c.image.front() == ':' ? FileFormat::IntelHex : FileFormat::Motorola;
        EXPECT_EQ(f.load(c.image, format, c.lane, c.offset), RunEnd::Completed) << c.name;
        EXPECT_EQ(f.written(), c.memory) << c.name;
        EXPECT_EQ(f.host.boxes, c.boxes) << c.name;
    }
}

// A binary image's lanes follow the file position under the halved rule:
// position p of the lane's parity lands at offset + p/2, whatever the
// offset's parity. Under the record rule an odd offset takes the other half.
TEST(HalvedLanesByHand, BinaryImagesFollowTheFilePosition)
{
    const std::string image = randomBytes(1001, 5);
    for (const std::uint16_t offset : {0x0000, 0x0003, 0xFF01}) {
        for (const ByteLane lane : {ByteLane::EvenBytes, ByteLane::OddBytes}) {
            LoadFixture halved;
            halved.loader.setLaneAddress(LaneAddress::Halved);
            EXPECT_EQ(halved.load(image, FileFormat::Binary, lane, offset), RunEnd::Completed);
            std::map<int, int> expected;
            for (std::size_t p = lane == ByteLane::OddBytes ? 1 : 0; p < image.size(); p += 2)
                if (static_cast<unsigned char>(image[p]) != 0xFF) // written() leaves out erased bytes
                    expected[static_cast<std::uint16_t>(offset + p / 2)] = static_cast<unsigned char>(image[p]);
            EXPECT_EQ(halved.written(), expected) << laneName(lane) << ", offset " << offset;
        }
    }
}

} // namespace
} // namespace eprom::test
