#include "support/LoadFixture.h"

#include <gtest/gtest.h>

namespace eprom::test {
namespace {

std::string joined(std::initializer_list<std::string> lines, const std::string& end = "\r\n")
{
    std::string out;
    for (const auto& line : lines)
        out += line + end;
    return out;
}

// A data record of `count` bytes valued start, start+1, ... at `address`.
std::string ihex(int address, int count, int start = 0, const char* type = "00")
{
    char head[16];
    std::snprintf(head, sizeof head, ":%02X%04X%s", count, address, type);
    std::string line = head;
    for (int i = 0; i < count; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", (start + i) & 0xFF);
        line += pair;
    }
    return line + "FF"; // checksums are not checked
}

std::string srec(char type, int addressDigits, long address, int count, int start = 0)
{
    char head[24];
    std::snprintf(head, sizeof head, "S%c%02X%0*lX", type, count + addressDigits / 2 + 1, addressDigits, address);
    std::string line = head;
    for (int i = 0; i < count; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", (start + i) & 0xFF);
        line += pair;
    }
    return line + "FF";
}

std::map<int, int> run(int from, int values, int firstValue = 0)
{
    std::map<int, int> out;
    for (int i = 0; i < values; ++i)
        out[(from + i) & 0xFFFF] = (firstValue + i) & 0xFF;
    return out;
}

std::map<int, int> merged(std::map<int, int> a, const std::map<int, int>& b)
{
    for (const auto& [k, v] : b)
        a[k] = v;
    return a;
}

struct TextCase {
    const char* name;
    FileFormat format;
    ByteLane lane;
    std::uint16_t offset;
    std::string image;
    std::map<int, int> memory;
    std::vector<std::string> boxes;
    std::vector<std::string> progress;
};

void check(const TextCase& c)
{
    LoadFixture f;
    EXPECT_EQ(f.load(c.image, c.format, c.lane, c.offset), RunEnd::Completed) << c.name;
    EXPECT_EQ(f.written(), c.memory) << c.name;
    EXPECT_EQ(f.host.boxes, c.boxes) << c.name;
    if (!c.progress.empty()) {
        EXPECT_EQ(f.host.only("progress"), c.progress) << c.name;
    }
    EXPECT_EQ(f.sim.controlRegister(), 0x04) << c.name;
}

const auto A = ByteLane::AllBytes;
const auto E = ByteLane::EvenBytes;
const auto O = ByteLane::OddBytes;
const auto H = FileFormat::IntelHex;
const auto M = FileFormat::Motorola;

TEST(TextLoader, LineRules)
{
    const std::string two = ihex(0x10, 2, 0xA0) + "\r\n" + ihex(0x20, 2, 0xB0);
    const std::map<int, int> both = merged(run(0x10, 2, 0xA0), run(0x20, 2, 0xB0));
    const TextCase cases[] = {
        {"CR LF", H, A, 0, two + "\r\n", both, {}, {"0  Line", "1  Line"}},
        {"LF alone", H, A, 0, joined({ihex(0x10, 2, 0xA0), ihex(0x20, 2, 0xB0)}, "\n"), both, {}, {}},
        {"CR alone", H, A, 0, joined({ihex(0x10, 2, 0xA0), ihex(0x20, 2, 0xB0)}, "\r"), both, {}, {}},
        {"LF CR is two ends", H, A, 0, ihex(0x10, 2, 0xA0) + "\n\r" + ihex(0x20, 2, 0xB0), both, {}, {}},
        {"last line without end", H, A, 0, two, both, {}, {}},
        {"Ctrl-Z ends the text", H, A, 0, ihex(0x10, 2, 0xA0) + "\r\n\x1a" + ihex(0x20, 2, 0xB0) + "\r\n",
         run(0x10, 2, 0xA0), {}, {}},
        {"Ctrl-Z mid-line", H, A, 0, ihex(0x10, 2, 0xA0) + "\x1a" + "\r\n" + ihex(0x20, 2, 0xB0),
         run(0x10, 2, 0xA0), {}, {}},
        {"Ctrl-Z first", H, A, 0, "\x1a" + two, {}, {}, {}},
        {"one stray line dropped", H, A, 0, joined({"garbage", ihex(0x10, 2, 0xA0)}), run(0x10, 2, 0xA0), {}, {}},
        {"two stray lines stop", H, A, 0, joined({ihex(0x10, 2, 0xA0), "x", "", ihex(0x20, 2, 0xB0)}),
         run(0x10, 2, 0xA0), {"Intelhex Format Error Line 1"}, {}},
        {"blank last line", H, A, 0, two + "\r\n\r\n", both, {"Intelhex Format Error Line 2"}, {}},
        {"lower-case s is no record", M, A, 0, joined({"s1050010A0A1FF", "s1050020B0B1FF"}), {},
         {"Moto Hex Format Error  Line 0"}, {}},
    };
    for (const auto& c : cases)
        check(c);
}

TEST(TextLoader, LongLines)
{
    const std::string big = ihex(0x1000, 255, 0);
    const std::string tail = ihex(0x10, 1, 0x77);
    const std::string overlong = ":01002000" + std::string(3000, '5');
    const TextCase cases[] = {
        {"255 data bytes", H, A, 0, joined({big}), run(0x1000, 255, 0), {}, {}},
        {"S3 count FF", M, A, 0, joined({srec('3', 8, 0x12345678, 250)}), run(0x5678, 250, 0), {}, {}},
        // The rest of an overlong line is skipped up to its end.
        {"over 1024 characters", H, A, 0, joined({overlong, tail}), merged(run(0x20, 1, 0x55), run(0x10, 1, 0x77)),
         {}, {}},
        // Only complete pairs are written; nothing is invented.
        {"record cut short", H, A, 0, joined({":0400300011223"}), {{0x30, 0x11}, {0x31, 0x22}}, {}, {}},
        {"S-record cut short", M, A, 0, joined({"S107004011"}), {{0x40, 0x11}}, {}, {}},
    };
    for (const auto& c : cases)
        check(c);
}

TEST(IntelHex, RecordsAndLanes)
{
    const std::string five = joined({ihex(0x00, 4, 0x00), ihex(0x04, 4, 0x04), ihex(0x08, 4, 0x08),
                                     ihex(0x0C, 4, 0x0C), ihex(0x10, 4, 0x10), ":00002000E0", ":00000001FF", ""});
    const std::string pair = joined({ihex(0x0100, 16, 0x00), ihex(0x0110, 16, 0x10)});
    // Even lane: bytes at 0x100, 0x102 ... packed from 0x100; the next record
    // restarts at its own address.
    std::map<int, int> evenPair, oddPair;
    for (int i = 0; i < 8; ++i) {
        evenPair[0x100 + i] = 2 * i;
        evenPair[0x110 + i] = 0x10 + 2 * i;
        oddPair[0x100 + i] = 2 * i + 1;
        oddPair[0x110 + i] = 0x11 + 2 * i;
    }
    const TextCase cases[] = {
        {"five records then blank", H, A, 0, five, run(0, 20, 0), {"Intelhex Format Error Line 5"},
         {"0  Line", "1  Line", "2  Line", "3  Line", "4  Line"}},
        {"five records then blank, even", H, E, 0, five,
         {{0, 0}, {1, 2}, {4, 4}, {5, 6}, {8, 8}, {9, 10}, {12, 12}, {13, 14}, {16, 16}, {17, 18}},
         {"Intelhex Format Error  Line 5"}, {}},
        {"split even", H, E, 0, pair, evenPair, {}, {}},
        {"split odd", H, O, 0, pair, oddPair, {}, {}},
        {"odd offset swaps lanes", H, E, 1, joined({ihex(0x0100, 4, 0xA0)}), {{0x101, 0xA1}, {0x102, 0xA3}}, {}, {}},
        {"odd record address, even lane", H, E, 0, joined({ihex(0x0201, 3, 0xA0)}), {{0x201, 0xA1}}, {}, {}},
        {"one byte at even address, odd lane", H, O, 0, joined({ihex(0x0200, 1, 0xA0)}), {}, {}, {"0  Line"}},
        {"wrap at FFF8", H, A, 0, joined({ihex(0xFFF8, 16, 0)}), run(0xFFF8, 16, 0), {}, {}},
        {"offset 8000", H, A, 0x8000, joined({ihex(0x9000, 2, 0xC0)}), run(0x1000, 2, 0xC0), {}, {}},
        {"records after end-of-file are loaded", H, A, 0, joined({":00000001FF", ihex(0x40, 1, 0x99)}),
         run(0x40, 1, 0x99), {}, {"0  Line"}},
        // Address records are shown and counted but place nothing.
        {"extended address records", H, A, 0,
         joined({":020000040001F9", ":020000021000EC", ":0400000500001234B1", ":04000003000012343F",
                 ihex(0x0050, 2, 0xD0)}),
         run(0x50, 2, 0xD0), {}, {"0  Line", "1  Line", "2  Line", "3  Line", "4  Line"}},
        {"123 data bytes", H, A, 0, joined({ihex(0x2000, 123, 1)}), run(0x2000, 123, 1), {}, {}},
    };
    for (const auto& c : cases)
        check(c);
}

TEST(Srec, RecordsAndLanes)
{
    const std::string five = joined({"S00600004844521B", srec('1', 4, 0x10, 2, 0xA0), srec('1', 4, 0x20, 2, 0xB0),
                                     srec('1', 4, 0x30, 2, 0xC0), srec('1', 4, 0x40, 2, 0xD0), "S9030000FC", ""});
    std::map<int, int> lowBytes = merged(merged(run(0x10, 2, 0xA0), run(0x20, 2, 0xB0)),
                                         merged(run(0x30, 2, 0xC0), run(0x40, 2, 0xD0)));
    const TextCase cases[] = {
        {"S0, four S1, S9, blank", M, A, 0, five, lowBytes, {"Moto Hex Format Error  Line 5"},
         {"0  Line", "1  Line", "2  Line", "3  Line", "4  Line"}},
        {"S1 count 13", M, A, 0, joined({"S1130100000102030405060708090A0B0C0D0E0F00"}), run(0x100, 16, 0), {}, {}},
        {"S2 takes the low 16 bits", M, A, 0, joined({srec('2', 6, 0x012345, 16, 0x50)}), run(0x2345, 16, 0x50), {},
         {}},
        {"S3 takes the low 16 bits", M, A, 0x10, joined({srec('3', 8, 0xDEAD0100, 3, 0x60)}), run(0x0110, 3, 0x60), {},
         {}},
        {"count below 4 writes nothing", M, A, 0, joined({"S1030100FB", "S1000100", "S503000AF2"}), {}, {},
         {"0  Line", "1  Line", "2  Line"}},
        {"S7 and S8 write nothing", M, A, 0, joined({"S70500001234B4", "S804001234B5", srec('1', 4, 0x70, 1, 0xEE)}),
         run(0x70, 1, 0xEE), {}, {"0  Line", "1  Line", "2  Line"}},
        {"records after S9 are loaded", M, A, 0, joined({"S9030000FC", srec('1', 4, 0x80, 1, 0x12)}),
         run(0x80, 1, 0x12), {}, {"0  Line"}},
        {"unknown type reads as S1", M, A, 0, joined({"SX0500901234FF"}), {{0x90, 0x12}, {0x91, 0x34}}, {}, {}},
        {"split at 0200, even", M, E, 0, joined({srec('1', 4, 0x0200, 4, 0x10)}), {{0x200, 0x10}, {0x201, 0x12}}, {},
         {}},
        {"split at 0200, odd", M, O, 0, joined({srec('1', 4, 0x0200, 4, 0x10)}), {{0x200, 0x11}, {0x201, 0x13}}, {},
         {}},
        {"wrap at FFF8", M, A, 0, joined({srec('1', 4, 0xFFF8, 16, 0)}), run(0xFFF8, 16, 0), {}, {}},
        {"offset 8000", M, A, 0x8000, joined({srec('1', 4, 0x9000, 2, 0xC0)}), run(0x1000, 2, 0xC0), {}, {}},
        {"123 data bytes", M, A, 0, joined({srec('1', 4, 0x3000, 123, 7)}), run(0x3000, 123, 7), {}, {}},
    };
    for (const auto& c : cases)
        check(c);
}

TEST(TextLoader, EndTexts)
{
    struct Case {
        FileFormat format;
        ByteLane lane;
        std::string end;
    } const cases[] = {
        {H, A, "end of intelhex "},         {H, E, "End Of Intelhex Even "},     {H, O, "End Of Intelhex Odd"},
        {M, A, "End Of Motorola File"},     {M, E, "End Of Motorola Even File"}, {M, O, "End Of Motorola ode File"},
    };
    for (const auto& c : cases) {
        LoadFixture f;
        f.host.progress = "earlier";
        f.load(c.format == H ? ":00000001FF\r\n" : "S9030000FC\r\n", c.format, c.lane, 0);
        EXPECT_EQ(f.host.status, "Offset = 0000 H  " + c.end);
        EXPECT_EQ(f.host.progress, "earlier") << "nothing counted";
        EXPECT_EQ(f.sim.bytesStored(), 0u);
    }
}

TEST(TextLoader, BadAddressDigitReportsAndResetsOffsetField)
{
    LoadFixture f;
    f.host.offset = "0100 ";
    EXPECT_EQ(f.load(joined({":0200G0000A0BFF"}), H, A, 0x100), RunEnd::Completed);
    EXPECT_EQ(f.host.events,
              (std::vector<std::string>{"status Busy", "progress 0  Line", "box Offset Adress Error", "offset 0000",
                                        "status Offset = 0000H  end of intelhex "}));
    // The run keeps the offset it was given: record address 0x0000 + 0x100.
    EXPECT_EQ(f.written(), (std::map<int, int>{{0x100, 0x0A}, {0x101, 0x0B}}));
}

} // namespace
} // namespace eprom::test
