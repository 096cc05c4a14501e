/*
 * Loads small Intel HEX and Motorola S-record texts through a LoadFixture and compares what
 * reaches the simulated memory and the host with values worked out by hand. Four of the tests are
 * tables of TextCase rows that go through check(), which gives each row its own fixture; the last
 * two drive the fixture directly because they look at the status line and at the order of events.
 * Expected memory is built from run() and merged() or written out as address and value pairs, and
 * it has to match exactly, so a stray byte fails a row just as a missing one does. Box, progress
 * and status texts are compared character for character, uneven blanks and capitals included.
 */
#include "support/LoadFixture.h"
#include "support/TextRecords.h"

#include <gtest/gtest.h>

namespace eprom::test {
namespace {

// Expected memory for `values` consecutive bytes from `from`, counting up from `firstValue`.
// Addresses wrap at 64 K and values at 256, as the loads are expected to: run(0xFFF8, 16, 0) puts
// 0 to 7 at FFF8 to FFFF and 8 to 15 at 0000 to 0007. With `values` zero the map is empty.
std::map<int, int> run(int from, int values, int firstValue = 0)
{
    std::map<int, int> out;
    for (int i = 0; i < values; ++i)
        out[(from + i) & 0xFFFF] = (firstValue + i) & 0xFF;
    return out;
}

// Joins two expected memories into a copy of the first. Where both hold an address the value from
// `b` wins, as a later record would overwrite an earlier one.
std::map<int, int> merged(std::map<int, int> a, const std::map<int, int>& b)
{
    for (const auto& [k, v] : b)
        a[k] = v;
    return a;
}

// One load and what it must leave behind. The rows use designated initializers, which must follow
// the order of the fields here, so moving a field means reordering the rows as well.
struct TextCase {
    const char* name;
    FileFormat format;
    ByteLane lane;
    // Added to the address of each record, and the sum wraps at 64 K: offset 0x8000 with a record
    // at 0x9000 writes at 0x1000.
    std::uint16_t offset = 0;
    std::string image;
    // Address to byte value, for all that the load writes and nothing else.
    std::map<int, int> memory;
    // Left out, this still checks something: the load must then show no box at all.
    std::vector<std::string> boxes = {};
    // Unlike `boxes`, an empty list here means not checked. The number in each text is the count
    // of records before this one, so the first counted record gives 0.
    std::vector<std::string> progress = {};
    // After a format error: the other format whose record the lines were.
    std::optional<FileFormat> looksLike = {};
};

// Runs one row and compares every result with it. The checks are EXPECTs that carry the row's
// name, so a failing row doesn't keep the later ones from running.
void check(const TextCase& c)
{
    LoadFixture f;
    // Completed is expected of rows that stop at a format error too; what sets those apart is the
    // box, not the result of the run.
    EXPECT_EQ(f.load(c.image, c.format, c.lane, c.offset), RunEnd::Completed) << c.name;
    EXPECT_EQ(f.written(), c.memory) << c.name;
    EXPECT_EQ(f.host.boxes, c.boxes) << c.name;
    // Rows without a progress list would otherwise fail as soon as a record was counted.
    if (!c.progress.empty()) {
        EXPECT_EQ(f.host.only("progress"), c.progress) << c.name;
    }
    // The control register must end at the same value whether the text was loaded to its end,
    // stopped at an error or wrote nothing.
    EXPECT_EQ(f.sim.controlRegister(), 0x04) << c.name;
    EXPECT_EQ(f.loader.strayLooksLike(), c.looksLike) << c.name;
}

const auto A = ByteLane::AllBytes;
const auto E = ByteLane::EvenBytes;
const auto O = ByteLane::OddBytes;
const auto H = FileFormat::IntelHex;
const auto M = FileFormat::Motorola;

TEST(TextLoader, LineRules)
{
    // Has no line end after its second record, so that each row can add the ending it is about.
    const std::string two = ihex(0x10, 2, 0xA0) + "\r\n" + ihex(0x20, 2, 0xB0);
    const std::map<int, int> both = merged(run(0x10, 2, 0xA0), run(0x20, 2, 0xB0));
    // One case a row, laid out by hand.
    // clang-format off
    const TextCase cases[] = {
        {.name = "CR LF", .format = H, .lane = A, .image = two + "\r\n", .memory = both,
         .progress = {"0  Line", "1  Line"}},
        {.name = "LF alone", .format = H, .lane = A, .image = joined({ihex(0x10, 2, 0xA0), ihex(0x20, 2, 0xB0)}, "\n"),
         .memory = both},
        {.name = "CR alone", .format = H, .lane = A, .image = joined({ihex(0x10, 2, 0xA0), ihex(0x20, 2, 0xB0)}, "\r"),
         .memory = both},
        {.name = "LF CR is two ends", .format = H, .lane = A,
         .image = ihex(0x10, 2, 0xA0) + "\n\r" + ihex(0x20, 2, 0xB0), .memory = both},
        {.name = "last line without end", .format = H, .lane = A, .image = two, .memory = both},
        {.name = "Ctrl-Z ends the text", .format = H, .lane = A,
         .image = ihex(0x10, 2, 0xA0) + "\r\n\x1a" + ihex(0x20, 2, 0xB0) + "\r\n", .memory = run(0x10, 2, 0xA0)},
        {.name = "Ctrl-Z mid-line", .format = H, .lane = A,
         .image = ihex(0x10, 2, 0xA0) + "\x1a" + "\r\n" + ihex(0x20, 2, 0xB0), .memory = run(0x10, 2, 0xA0)},
        {.name = "Ctrl-Z first", .format = H, .lane = A, .image = "\x1a" + two, .memory = {}},
        {.name = "one stray line dropped", .format = H, .lane = A, .image = joined({"garbage", ihex(0x10, 2, 0xA0)}),
         .memory = run(0x10, 2, 0xA0)},
        {.name = "two stray lines stop", .format = H, .lane = A,
         .image = joined({ihex(0x10, 2, 0xA0), "x", "", ihex(0x20, 2, 0xB0)}), .memory = run(0x10, 2, 0xA0),
         .boxes = {"Intelhex Format Error Line 1"}},
        {.name = "blank last line", .format = H, .lane = A, .image = two + "\r\n\r\n", .memory = both,
         .boxes = {"Intelhex Format Error Line 2"}},
        {.name = "lower-case s is no record", .format = M, .lane = A,
         .image = joined({"s1050010A0A1FF", "s1050020B0B1FF"}), .memory = {},
         .boxes = {"Moto Hex Format Error  Line 0"}},
        // Records of the other format (good checksums) where the format error
        // stops: the file was read in the wrong format.
        {.name = "S-records read as Intel HEX", .format = H, .lane = A,
         .image = joined({"S0060000686472BB", "S1050010A0A1A9"}), .memory = {},
         .boxes = {"Intelhex Format Error Line 0"}, .looksLike = M},
        {.name = "a junk line, then an S-record, read as Intel HEX", .format = H, .lane = A,
         .image = joined({"junk", "S1050010A0A1A9"}), .memory = {},
         .boxes = {"Intelhex Format Error Line 0"}, .looksLike = M},
        {.name = "Intel HEX read as S-records", .format = M, .lane = A,
         .image = joined({":02001000A0A1AD", ":00000001FF"}), .memory = {},
         .boxes = {"Moto Hex Format Error  Line 0"}, .looksLike = H},
        {.name = "broken S-records read as Intel HEX", .format = H, .lane = A,
         .image = joined({"S1050010A0A1AA", "S1050010A0A1AA"}), .memory = {},
         .boxes = {"Intelhex Format Error Line 0"}},
    };
    // clang-format on
    for (const auto& c : cases)
        check(c);
}

// The sizes sit at the limit of a two-digit count. The S3 record has 4 address bytes, 250 data
// bytes and 1 checksum byte, which makes 255, or FF. In the records cut short the count promises
// more than the line holds: of "11223" the pairs 11 and 22 are written and the lone 3 is dropped.
TEST(TextLoader, LongLines)
{
    const std::string big = ihex(0x1000, 255, 0);
    const std::string tail = ihex(0x10, 1, 0x77);
    // Its count is 1, so of the 3000 digits only the first pair, 55, is data for address 0x20.
    // Were the rest taken as further lines, two strays in a row would stop the load before `tail`.
    const std::string overlong = ":01002000" + std::string(3000, '5');
    // One case a row, laid out by hand.
    // clang-format off
    const TextCase cases[] = {
        {.name = "255 data bytes", .format = H, .lane = A, .image = joined({big}), .memory = run(0x1000, 255, 0)},
        {.name = "S3 count FF", .format = M, .lane = A, .image = joined({srec('3', 8, 0x12345678, 250)}),
         .memory = run(0x5678, 250, 0)},
        // The rest of an overlong line is skipped up to its end.
        {.name = "over 1024 characters", .format = H, .lane = A, .image = joined({overlong, tail}),
         .memory = merged(run(0x20, 1, 0x55), run(0x10, 1, 0x77))},
        // Only complete pairs are written; nothing is invented.
        {.name = "record cut short", .format = H, .lane = A, .image = joined({":0400300011223"}),
         .memory = {{0x30, 0x11}, {0x31, 0x22}}},
        {.name = "S-record cut short", .format = M, .lane = A, .image = joined({"S107004011"}),
         .memory = {{0x40, 0x11}}},
    };
    // clang-format on
    for (const auto& c : cases)
        check(c);
}

// The lane goes by the final address, offset included, while the chosen bytes are packed from the
// start of the record. With offset 1, the record at 0x0100 covers 0x101 to 0x104; its even
// addresses 0x102 and 0x104 hold A1 and A3, which land at 0x101 and 0x102. A record with no byte
// in the lane writes nothing but is still counted.
TEST(IntelHex, RecordsAndLanes)
{
    const std::string five = joined({ihex(0x00, 4, 0x00), ihex(0x04, 4, 0x04), ihex(0x08, 4, 0x08), ihex(0x0C, 4, 0x0C),
                                     ihex(0x10, 4, 0x10), ":00002000E0", ":00000001FF", ""});
    const std::string pair = joined({ihex(0x0100, 16, 0x00), ihex(0x0110, 16, 0x10)});
    // Even lane: bytes at 0x100, 0x102 ... packed from 0x100; the next record
    // restarts at its own address.
    std::map<int, int> evenPair, oddPair;
    // Each 16-byte record gives 8 bytes to a lane. For i = 3, address 0x103 gets 6 in the even
    // lane and 7 in the odd one, and 0x113 gets 0x16 and 0x17.
    for (int i = 0; i < 8; ++i) {
        evenPair[0x100 + i] = 2 * i;
        evenPair[0x110 + i] = 0x10 + 2 * i;
        oddPair[0x100 + i] = 2 * i + 1;
        oddPair[0x110 + i] = 0x11 + 2 * i;
    }
    // One case a row, laid out by hand.
    // clang-format off
    const TextCase cases[] = {
        {.name = "five records then blank", .format = H, .lane = A, .image = five, .memory = run(0, 20, 0),
         .boxes = {"Intelhex Format Error Line 5"},
         .progress = {"0  Line", "1  Line", "2  Line", "3  Line", "4  Line"}},
        {.name = "five records then blank, even", .format = H, .lane = E, .image = five,
         .memory = {{0, 0}, {1, 2}, {4, 4}, {5, 6}, {8, 8}, {9, 10}, {12, 12}, {13, 14}, {16, 16}, {17, 18}},
         .boxes = {"Intelhex Format Error  Line 5"}},
        {.name = "split even", .format = H, .lane = E, .image = pair, .memory = evenPair},
        {.name = "split odd", .format = H, .lane = O, .image = pair, .memory = oddPair},
        {.name = "odd offset swaps lanes", .format = H, .lane = E, .offset = 1,
         .image = joined({ihex(0x0100, 4, 0xA0)}), .memory = {{0x101, 0xA1}, {0x102, 0xA3}}},
        {.name = "odd record address, even lane", .format = H, .lane = E, .image = joined({ihex(0x0201, 3, 0xA0)}),
         .memory = {{0x201, 0xA1}}},
        {.name = "one byte at even address, odd lane", .format = H, .lane = O, .image = joined({ihex(0x0200, 1, 0xA0)}),
         .memory = {}, .progress = {"0  Line"}},
        {.name = "wrap at FFF8", .format = H, .lane = A, .image = joined({ihex(0xFFF8, 16, 0)}),
         .memory = run(0xFFF8, 16, 0)},
        {.name = "offset 8000", .format = H, .lane = A, .offset = 0x8000, .image = joined({ihex(0x9000, 2, 0xC0)}),
         .memory = run(0x1000, 2, 0xC0)},
        {.name = "records after end-of-file are loaded", .format = H, .lane = A,
         .image = joined({":00000001FF", ihex(0x40, 1, 0x99)}), .memory = run(0x40, 1, 0x99), .progress = {"0  Line"}},
        // Address records are shown and counted but place nothing.
        {.name = "extended address records", .format = H, .lane = A,
         .image = joined({":020000040001F9", ":020000021000EC", ":0400000500001234B1", ":04000003000012343F",
                          ihex(0x0050, 2, 0xD0)}),
         .memory = run(0x50, 2, 0xD0), .progress = {"0  Line", "1  Line", "2  Line", "3  Line", "4  Line"}},
        {.name = "123 data bytes", .format = H, .lane = A, .image = joined({ihex(0x2000, 123, 1)}),
         .memory = run(0x2000, 123, 1)},
    };
    // clang-format on
    for (const auto& c : cases)
        check(c);
}

// The count covers address, data and checksum, so an S1 with count 13 hex (19) carries 19 - 2 - 1
// = 16 data bytes, and one with count 3 carries none. S0, S5, S7 and S8 are counted though they
// write nothing; S9 is not counted. The SX row loads although FF is not the checksum of its bytes.
TEST(Srec, RecordsAndLanes)
{
    // The S0 and the four S1 records make the five that the box reports.
    const std::string five = joined({"S00600004844521B", srec('1', 4, 0x10, 2, 0xA0), srec('1', 4, 0x20, 2, 0xB0),
                                     srec('1', 4, 0x30, 2, 0xC0), srec('1', 4, 0x40, 2, 0xD0), "S9030000FC", ""});
    std::map<int, int> lowBytes =
        merged(merged(run(0x10, 2, 0xA0), run(0x20, 2, 0xB0)), merged(run(0x30, 2, 0xC0), run(0x40, 2, 0xD0)));
    // One case a row, laid out by hand.
    // clang-format off
    const TextCase cases[] = {
        {.name = "S0, four S1, S9, blank", .format = M, .lane = A, .image = five, .memory = lowBytes,
         .boxes = {"Moto Hex Format Error  Line 5"},
         .progress = {"0  Line", "1  Line", "2  Line", "3  Line", "4  Line"}},
        {.name = "S1 count 13", .format = M, .lane = A, .image = joined({"S1130100000102030405060708090A0B0C0D0E0F00"}),
         .memory = run(0x100, 16, 0)},
        {.name = "S2 takes the low 16 bits", .format = M, .lane = A,
         .image = joined({srec('2', 6, 0x012345, 16, 0x50)}), .memory = run(0x2345, 16, 0x50)},
        {.name = "S3 takes the low 16 bits", .format = M, .lane = A, .offset = 0x10,
         .image = joined({srec('3', 8, 0xDEAD0100, 3, 0x60)}), .memory = run(0x0110, 3, 0x60)},
        {.name = "count below 4 writes nothing", .format = M, .lane = A,
         .image = joined({"S1030100FB", "S1000100", "S503000AF2"}), .memory = {},
         .progress = {"0  Line", "1  Line", "2  Line"}},
        {.name = "S7 and S8 write nothing", .format = M, .lane = A,
         .image = joined({"S70500001234B4", "S804001234B5", srec('1', 4, 0x70, 1, 0xEE)}), .memory = run(0x70, 1, 0xEE),
         .progress = {"0  Line", "1  Line", "2  Line"}},
        {.name = "records after S9 are loaded", .format = M, .lane = A,
         .image = joined({"S9030000FC", srec('1', 4, 0x80, 1, 0x12)}), .memory = run(0x80, 1, 0x12),
         .progress = {"0  Line"}},
        {.name = "unknown type reads as S1", .format = M, .lane = A, .image = joined({"SX0500901234FF"}),
         .memory = {{0x90, 0x12}, {0x91, 0x34}}},
        {.name = "split at 0200, even", .format = M, .lane = E, .image = joined({srec('1', 4, 0x0200, 4, 0x10)}),
         .memory = {{0x200, 0x10}, {0x201, 0x12}}},
        {.name = "split at 0200, odd", .format = M, .lane = O, .image = joined({srec('1', 4, 0x0200, 4, 0x10)}),
         .memory = {{0x200, 0x11}, {0x201, 0x13}}},
        {.name = "wrap at FFF8", .format = M, .lane = A, .image = joined({srec('1', 4, 0xFFF8, 16, 0)}),
         .memory = run(0xFFF8, 16, 0)},
        {.name = "offset 8000", .format = M, .lane = A, .offset = 0x8000,
         .image = joined({srec('1', 4, 0x9000, 2, 0xC0)}), .memory = run(0x1000, 2, 0xC0)},
        {.name = "123 data bytes", .format = M, .lane = A, .image = joined({srec('1', 4, 0x3000, 123, 7)}),
         .memory = run(0x3000, 123, 7)},
    };
    // clang-format on
    for (const auto& c : cases)
        check(c);
}

// Each text holds just an end record, so the closing status is all there is to see. The texts
// differ in capitals and trailing blanks from one lane to the next, and the comparison is exact.
TEST(TextLoader, EndTexts)
{
    struct Case {
        FileFormat format;
        ByteLane lane;
        std::string end;
        // clang-format off
    } const cases[] = {
        {H, A, "end of intelhex "},         {H, E, "End Of Intelhex Even "},     {H, O, "End Of Intelhex Odd"},
        {M, A, "End Of Motorola File"},     {M, E, "End Of Motorola Even File"}, {M, O, "End Of Motorola ode File"},
    };
    // clang-format on
    for (const auto& c : cases) {
        LoadFixture f;
        // A value set beforehand shows that the progress text is left alone; from an empty start,
        // untouched and cleared would look the same.
        f.host.progress = "earlier";
        f.load(c.format == H ? ":00000001FF\r\n" : "S9030000FC\r\n", c.format, c.lane, 0);
        EXPECT_EQ(f.host.status, "Offset = 0000 H  " + c.end);
        EXPECT_EQ(f.host.progress, "earlier") << "nothing counted";
        EXPECT_EQ(f.sim.bytesStored(), 0u);
    }
}

// The address field reads 00G0. The load goes on after the box: the record's address counts as 0
// and its two bytes are still written.
TEST(TextLoader, BadAddressDigitReportsAndResetsOffsetField)
{
    LoadFixture f;
    // The text of the offset field and the offset handed to load() are separate. The error resets
    // the first to 0000, while the bytes are placed by the second.
    f.host.offset = "0100 ";
    EXPECT_EQ(f.load(joined({":0200G0000A0BFF"}), H, A, 0x100), RunEnd::Completed);
    // Compares the whole sequence, so the box must come after the record is counted and before the
    // field is reset, and the closing status shows the reset text.
    EXPECT_EQ(f.host.events, (std::vector<std::string>{"status Busy", "progress 0  Line", "box Offset Adress Error",
                                                       "offset 0000", "status Offset = 0000H  end of intelhex "}));
    // The run keeps the offset it was given: record address 0x0000 + 0x100.
    EXPECT_EQ(f.written(), (std::map<int, int>{{0x100, 0x0A}, {0x101, 0x0B}}));
}

} // namespace
} // namespace eprom::test
