// What the record lane rule does to a byte-addressed image on a split lane,
// and to data that an 8086 segment record means for other addresses, is
// said once; images whose addresses the rule serves say nothing.
#include "loaders/AddressNotes.h"
#include "support/LoadFixture.h"

#include <gtest/gtest.h>

namespace eprom::test {
namespace {

// One call of notes.see: the 16-bit address in the record, the full address that the image means,
// and the number of data bytes.
struct Record {
    std::uint16_t address;
    std::uint32_t full;
    std::size_t count;
};

TEST(AddressNotes, TheRecordRuleSaysWhatItDoesToOtherImages)
{
    // The step from one record to the next, set against its 16 bytes, tells the images apart: 0x10
    // here is one address per byte, 0x08 in `words` is one address per two bytes. In `segment` the
    // full address lies 0x8000 above the record's, while in `linear` the low 16 bits of both
    // agree.
    const std::vector<Record> bytes = {{0x0000, 0x0000, 16}, {0x0010, 0x0010, 16}, {0x0020, 0x0020, 16}};
    const std::vector<Record> words = {{0x0000, 0x0000, 16}, {0x0008, 0x0008, 16}, {0x0010, 0x0010, 16}};
    const std::vector<Record> segment = {{0x0000, 0x8000, 16}, {0x0010, 0x8010, 16}};
    const std::vector<Record> linear = {{0x0000, 0x10000, 16}, {0x0010, 0x10010, 16}};
    struct Case {
        const char* what;
        std::vector<Record> records;
        ByteLane lane;
        std::uint16_t offset;
        // Matched in order as substrings; an empty list means that no note may be said.
        std::vector<std::string> notes; // words each note holds
    };
    // On the even lane 16 bytes at 0000 fill only 0000-0007, and the next record starts at 0010,
    // which leaves the gap 0008-000F; an offset of 0x8000 moves it to 8008-800F.
    const Case cases[] = {
        {"byte-addressed, even lane", bytes, ByteLane::EvenBytes, 0,
         {"rom.s28: its records follow one another byte by byte, as a byte-addressed image's do, and the record rule "
          "starts each at its own address: the even lane's ROM gets a gap after each record (0008-000F after the "
          "first); --lane-address halved"}},
        {"byte-addressed, odd lane at an offset", bytes, ByteLane::OddBytes, 0x8000, {"(8008-800F after the first)"}},
        {"byte-addressed, all bytes", bytes, ByteLane::AllBytes, 0, {}},
        {"word-addressed", words, ByteLane::EvenBytes, 0, {}},
        {"an 8086 segment", segment, ByteLane::AllBytes, 0,
         {"rom.s28:3: an extended segment address record puts the data from here on at 08000-0801F, and the record "
          "rule loads it at its record addresses (0000-001F); --lane-address halved"}},
        {"a linear base, a multiple of 64 KiB", linear, ByteLane::AllBytes, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AddressNotes notes;
        std::uint32_t line = 3;
        for (const Record& r : c.records)
            notes.see(r.address, r.full, r.count, line++);
        const std::vector<std::string> said = notes.notes("rom.s28", c.lane, c.offset);
        // Must stop the test on a mismatch, since the loop below indexes c.notes by the position
        // in `said`.
        ASSERT_EQ(said.size(), c.notes.size());
        for (std::size_t i = 0; i < said.size(); ++i)
            EXPECT_NE(said[i].find(c.notes[i]), std::string::npos) << said[i];
    }
}

// Through a load: the note is the load's, once, and the halved rule, which
// follows the segment, says nothing.
TEST(AddressNotes, ALoadOfAnEightySixSegmentSaysWhereItsDataWasMeantFor)
{
    // The first record sets segment 0800, a base of 0800 * 16 = 0x8000, for the two data records
    // of 16 bytes after it: 08000-0801F.
    const std::string image = ":020000020800F4\n:10000000000102030405060708090A0B0C0D0E0F78\n"
                              ":10001000101112131415161718191A1B1C1D1E1F68\n:00000001FF\n";
    LoadFixture record;
    ASSERT_EQ(record.load(image, FileFormat::IntelHex, ByteLane::AllBytes, 0), RunEnd::Completed);
    ASSERT_EQ(record.host.notes.size(), 1u);
    EXPECT_NE(record.host.notes[0].find(":2: an extended segment address record puts the data from here on at "
                                        "08000-0801F, and the record rule loads it at its record addresses (0000-001F)"),
              std::string::npos)
        << record.host.notes[0];
    EXPECT_EQ(record.at(0x0000), 0x00);
    EXPECT_TRUE(record.host.boxes.empty() && record.host.findings.empty());

    LoadFixture halved;
    halved.loader.setLaneAddress(LaneAddress::Halved);
    ASSERT_EQ(halved.load(image, FileFormat::IntelHex, ByteLane::AllBytes, 0), RunEnd::Completed);
    EXPECT_TRUE(halved.host.notes.empty());
    // Base 0x8000 plus record address 0001 holds the image's second byte; with all bytes loaded
    // nothing is halved.
    EXPECT_EQ(halved.at(0x8001), 0x01);
}

} // namespace
} // namespace eprom::test
