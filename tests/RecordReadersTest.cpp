// The record readers of the formats after Intel HEX and S-records, line by
// line, on lines srec_cat and objcopy wrote (and a few made wrong by hand):
// where each record's data goes, its bytes, its checksum as stated and as
// the bytes call for, and what it tells of the file's end.
#include "loaders/Formats.h"
#include "loaders/TextRecord.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace eprom::test {
namespace {

// Each reader's syntax, as the table of formats holds it.
const TextSyntax& kTiTxtSyntax = *formatRow(FileFormat::TiTxt).text;
// These references are bound before main runs, so formatRow must already answer during static
// initialisation, and the row must hold a text syntax for the dereference to be valid.
const TextSyntax& kTektronixSyntax = *formatRow(FileFormat::Tektronix).text;
const TextSyntax& kTekhexSyntax = *formatRow(FileFormat::Tekhex).text;
const TextSyntax& kMosSyntax = *formatRow(FileFormat::Mos).text;

// The rows fill this aggregate by position, so a field added or moved here shifts the meaning of
// the values in the table. The defaulted fields come last so that a row stops at the last value
// that differs from the usual.
struct ReaderCase {
    const char* name;
    const TextSyntax& format;
    // Decoded in order with one reader state; the last is checked.
    std::vector<std::string> lines;
    // False for termination and symbol records and for a TI-TXT section line: their address may be
    // set, yet no bytes go there.
    bool writes;
    // The low 16 bits of the address. Many rows use 0xFFFD with three bytes, which fill 0xFFFD to
    // 0xFFFF, right up to the 64K boundary.
    std::uint16_t address;
    // The address bits above the low 16: 0x12340 is split into high 1 and address 0x2340.
    std::uint32_t high;
    std::vector<std::uint8_t> bytes;
    TextRecord::Checksum checksum;
    // Tektronix lines carry two checksums and a record reports one: the first if it is wrong,
    // otherwise the second. With 3E in place of 3D the row expects 0x3E against 0x3D, although the
    // second checksum, 20, is right.
    std::uint16_t stated;
    // On a cut line this covers only the digits present. The Tekhex line cut after its first byte
    // sums to 0x4E; the missing 02FE would add 0+2+15+14 = 31 and give the stated 0x6D. A MOS last
    // record is held to its repeated count when neither form matches: 000128 sums to 0x29, 002A is
    // stated, 0x0128 is expected.
    std::uint16_t expected;
    // Independent of writes: a Tekhex symbol record stores nothing but still counts, while the
    // rows that end the file do not.
    bool counts = true;
    bool ends = false;
    // False when the line stops early. A bad digit alone leaves the line whole.
    bool whole = true;
    // The length the record claims, which a cut line does not reach: the cut Tekhex row announces
    // 3 and holds 1.
    std::size_t announced = 0; // 0: as many as the bytes
    // Bit n stands for the address digit n places from the left, counted from 0. In FFGD the G
    // sets bit 2, and the address becomes 0xFF00, so the D behind it is lost as well.
    std::uint8_t badDigits = 0;
    // A bad byte is read as 0 and keeps its place, so those after it stay at the right address:
    // "01 0G 123 04" gives 1, 0, 0, 4 with two bad. A lone digit at the end of a line makes the
    // line cut instead of adding to this count.
    std::size_t badBytes = 0;
};

TEST(RecordReaders, DecodeLineByLine)
{
    const auto S = TextRecord::Checksum::Stated;
    const auto L = TextRecord::Checksum::LineEndsFirst;
    const auto N = TextRecord::Checksum::NoneInFormat;
    // clang-format off
    const ReaderCase cases[] = {
        {"tektronix data", kTektronixSyntax, {"/FFFD033D0102FE20"}, true, 0xFFFD, 0, {1, 2, 0xFE}, S, 0x20, 0x20},
        {"tektronix termination", kTektronixSyntax, {"/1234000A"}, false, 0x1234, 0, {}, S, 0x0A, 0x0A, false, true},
        {"tektronix wrong first checksum", kTektronixSyntax, {"/FFFD033E0102FE20"}, true, 0xFFFD, 0, {1, 2, 0xFE}, S,
         0x3E, 0x3D},
        {"tektronix wrong second checksum", kTektronixSyntax, {"/FFFD033D0102FE21"}, true, 0xFFFD, 0, {1, 2, 0xFE}, S,
         0x21, 0x20},
        {"tektronix cut line", kTektronixSyntax, {"/FFFD033D0102"}, true, 0xFFFD, 0, {1, 2}, L, 0, 0x03, true, false,
         false, 3},
        {"tektronix bad address digit", kTektronixSyntax, {"/FFGD033D0102FE20"}, true, 0xFF00, 0, {1, 2, 0xFE}, S, 0x3D,
         0x2E, true, false, true, 0, 0b0100},
        {"tekhex data", kTekhexSyntax, {"%1466D80000FFFD0102FE"}, true, 0xFFFD, 0, {1, 2, 0xFE}, S, 0x6D, 0x6D},
        {"tekhex above 64K", kTekhexSyntax, {"%1463D8000123400102FE"}, true, 0x2340, 1, {1, 2, 0xFE}, S, 0x3D, 0x3D},
        {"tekhex termination", kTekhexSyntax, {"%0E828800001234"}, false, 0x1234, 0, {}, S, 0x28, 0x28, false, true},
        {"tekhex objcopy symbol record", kTekhexSyntax, {"%143D25.sec1131003114"}, false, 0x0000, 0, {}, S, 0xD2, 0xD2},
        {"tekhex objcopy three-digit address", kTekhexSyntax,
         {"%496F3310048656C6C6F2C20776F726C6421206F6464010203000000000000000000000000"}, true, 0x0100, 0,
         {'H', 'e', 'l', 'l', 'o', ',', ' ', 'w', 'o', 'r', 'l', 'd', '!', ' ', 'o', 'd', 'd', 1, 2, 3, 0, 0, 0, 0, 0, 0,
          0, 0, 0, 0, 0, 0},
         S, 0xF3, 0xF3},
        {"tekhex objcopy termination", kTekhexSyntax, {"%0781010"}, false, 0x0000, 0, {}, S, 0x10, 0x10, false, true},
        {"tekhex wrong checksum", kTekhexSyntax, {"%1467D80000FFFD0102FE"}, true, 0xFFFD, 0, {1, 2, 0xFE}, S, 0x7D, 0x6D},
        {"tekhex cut line", kTekhexSyntax, {"%1466D80000FFFD01"}, true, 0xFFFD, 0, {1}, L, 0x6D, 0x4E, true, false,
         false, 3},
        {"mos data", kMosSyntax, {";03FFFD0102FE0300"}, true, 0xFFFD, 0, {1, 2, 0xFE}, S, 0x0300, 0x0300},
        {"mos wrong checksum", kMosSyntax, {";03FFFD0102FE0301"}, true, 0xFFFD, 0, {1, 2, 0xFE}, S, 0x0301, 0x0300},
        {"mos last record", kMosSyntax, {";03FFFD0102FE0300", ";0000010001"}, false, 0x0001, 0, {}, S, 0x0001, 0x0001,
         false, true},
        {"mos last record's checksum repeats the count", kMosSyntax, {";00012E012E"}, false, 0x012E, 0, {}, S, 0x012E,
         0x012E, false, true},
        {"mos last record's wrong checksum", kMosSyntax, {";000128002A"}, false, 0x0128, 0, {}, S, 0x002A, 0x0128, false,
         true},
        {"mos after a paper tape's NULs", kMosSyntax, {std::string("\0\0\0;03FFFD0102FE0300", 20)}, true, 0xFFFD, 0,
         {1, 2, 0xFE}, S, 0x0300, 0x0300},
                {"mos cut checksum", kMosSyntax, {";03FFFD0102FE03"}, true, 0xFFFD, 0, {1, 2, 0xFE}, L, 0, 0x0300, true, false,
         false},
        {"titxt section", kTiTxtSyntax, {"@FFFD"}, false, 0xFFFD, 0, {}, N, 0, 0},
        {"titxt data", kTiTxtSyntax, {"@FFFD", "01 02 FE"}, true, 0xFFFD, 0, {1, 2, 0xFE}, N, 0, 0},
        {"titxt running address above 64K", kTiTxtSyntax, {"@012340", "01 02 FE", "03 04"}, true, 0x2343, 1, {3, 4}, N,
         0, 0},
        {"titxt short address", kTiTxtSyntax, {"@1F", "AB"}, true, 0x001F, 0, {0xAB}, N, 0, 0},
        {"titxt bad bytes", kTiTxtSyntax, {"@0", "01 0G 123 04"}, true, 0x0000, 0, {1, 0, 0, 4}, N, 0, 0, true, false,
         true, 0, 0, 2},
        {"titxt bad address digit", kTiTxtSyntax, {"@10G0"}, false, 0x1000, 0, {}, N, 0, 0, true, false, true, 0, 0b0100},
        {"titxt end", kTiTxtSyntax, {"q"}, false, 0, 0, {}, N, 0, 0, false, true},
        {"titxt cut line", kTiTxtSyntax, {"@0", "01 0"}, true, 0, 0, {1, 0}, N, 0, 0, true, false, false},
    };

    // clang-format on
    for (const ReaderCase& c : cases) {
        // A fresh state per row keeps one row's running address out of the next. Within a row it
        // carries over: after @012340 and three bytes, the next line starts at 0x12343.
        TextState state;
        TextRecord record;
        for (const std::string& line : c.lines) {
            EXPECT_TRUE(c.format.isRecord(line)) << c.name << ": " << line;
            record = c.format.decode(line, state);
        }
        const std::string& line = c.lines.back();
        EXPECT_EQ(record.writes, c.writes) << c.name;
        EXPECT_EQ(record.address.value, c.address) << c.name;
        EXPECT_EQ(record.address.badDigits, c.badDigits) << c.name;
        EXPECT_EQ(record.high, c.high) << c.name;
        // Only the first byteCount entries of the buffer belong to the record.
        EXPECT_EQ(std::vector<std::uint8_t>(record.data.begin(), record.data.begin() + record.byteCount), c.bytes)
            << c.name;
        EXPECT_EQ(record.announced, c.announced != 0 ? c.announced : c.bytes.size()) << c.name;
        EXPECT_EQ(record.checksum, c.checksum) << c.name;
        // The stated value is compared only where the line reached its checksum; the expected one
        // also for a cut line.
        if (c.checksum == TextRecord::Checksum::Stated) {
            EXPECT_EQ(record.stated, c.stated) << c.name;
        }
        if (c.checksum != TextRecord::Checksum::NoneInFormat) {
            EXPECT_EQ(record.expected, c.expected) << c.name;
        }
        EXPECT_EQ(record.badBytes, c.badBytes) << c.name;
        // These three judge the text of the last line alone, without the reader state.
        EXPECT_EQ(c.format.counts(line), c.counts) << c.name;
        EXPECT_EQ(c.format.ends(line), c.ends) << c.name;
        EXPECT_EQ(c.format.whole(line), c.whole) << c.name;
    }
}

// MOS Technology's last record counts the data records before it; the
// reader's state keeps the count across the lines.
TEST(RecordReaders, MosLastRecordCounts)
{
    TextState state;
    for (const char* line : {";03FFFD0102FE0300", ";0100000101", ";0000020002"}) {
        const TextRecord record = kMosSyntax.decode(line, state);
        // Only the closing record, which writes nothing, carries a count to compare.
        EXPECT_EQ(record.countsRecords, !record.writes) << line;
    }
    // A new file begins here; the count from the loop must not reach it.
    state = {};
    // Called for its effect on the state, which now holds one data record.
    kMosSyntax.decode(";03FFFD0102FE0300", state);
    const TextRecord last = kMosSyntax.decode(";0000020002", state);
    // The record's own checksum is right, so the mismatch of 2 stated against 1 seen shows up only
    // in these two fields, which the reader reports side by side.
    EXPECT_EQ(last.countStated, 2u);
    EXPECT_EQ(last.countSeen, 1u);
}

// Which lines each reader takes for its records: a stray line is dropped
// by the loader and two in a row end the reading.
TEST(RecordReaders, WhichLinesAreRecords)
{
    struct Case {
        const TextSyntax& format;
        const char* line;
        // The first character is enough for the formats with a start mark: "/0" and "%1" are taken
        // though far too short. TI-TXT has no mark on data lines, so "quit" and a leading blank
        // are refused.
        bool record;
    };
    const Case cases[] = {
        {kTiTxtSyntax, "@F000", true},   {kTiTxtSyntax, "31 40", true}, {kTiTxtSyntax, "q", true},
        {kTiTxtSyntax, "Q ", true},      {kTiTxtSyntax, "quit", false}, {kTiTxtSyntax, "", false},
        {kTiTxtSyntax, " 31 40", false}, {kTiTxtSyntax, "x1", false},   {kTektronixSyntax, "/0", true},
        {kTektronixSyntax, "", false},   {kTekhexSyntax, "%1", true},   {kTekhexSyntax, ":1", false},
        {kMosSyntax, ";00", true},       {kMosSyntax, "/00", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.format.isRecord(c.line), c.record) << c.line;
}

// What a line of a file's start tells the format sniffer: a tool's header
// or comment line is passed over (Other), a record-like line decides
// whether the file is in the format (Record) or not (Broken).
TEST(RecordReaders, SniffLines)
{
    // Local to this test: the three outcomes are put together below from two yes-or-no answers of
    // the syntax.
    enum class RecordSniff { Other, Broken, Record };
    using S = RecordSniff;
    struct Case {
        const TextSyntax& format;
        const char* line;
        RecordSniff sniff;
    };
    // clang-format off
    const Case cases[] = {
        {kTektronixSyntax, "/FFFD033D0102FE20", S::Record},   {kTektronixSyntax, "/1234000A", S::Record},
        {kTektronixSyntax, "/FFFD033D0102FE21", S::Broken},   {kTektronixSyntax, "/FFFD033E0102FE20", S::Broken},
        {kTektronixSyntax, "/FFFD033D0102FE2", S::Broken},    {kTektronixSyntax, "/* a comment */", S::Other},
        {kTekhexSyntax, "%1466D80000FFFD0102FE", S::Record},  {kTekhexSyntax, "%0E828800001234", S::Record},
        {kTekhexSyntax, "%143D25.sec1131003114", S::Record},  {kTekhexSyntax, "%0781010", S::Record},
        {kTekhexSyntax, "%1467D80000FFFD0102FE", S::Broken},  {kTekhexSyntax, "%1466D80000FFFD0102F", S::Broken},
        {kTekhexSyntax, "%143D25.sec113100311#", S::Broken}, {kTekhexSyntax, "% comment", S::Other},
        {kTekhexSyntax, "%12 percent", S::Other},           {kTekhexSyntax, "%1436p0%14360000026FE", S::Broken},
        {kMosSyntax, ";03FFFD0102FE0300", S::Record},         {kMosSyntax, ";0000010001", S::Record},
        {kMosSyntax, ";00012E012E", S::Record},               {kMosSyntax, ";000128002A", S::Broken},
        {kMosSyntax, ";03FFFD0102FE0301", S::Broken},         {kMosSyntax, ";03FFFD0102FE030", S::Broken},
        {kMosSyntax, "; assembled by", S::Other},             {kMosSyntax, ";Created", S::Other},
        {kTiTxtSyntax, "@F000", S::Record},                   {kTiTxtSyntax, "@012340", S::Record},
        {kTiTxtSyntax, "@author", S::Other},                  {kTiTxtSyntax, "@", S::Other},
        {kTiTxtSyntax, "31 40 00 03", S::Other},              {kTiTxtSyntax, "q", S::Other},
    };
    // clang-format on
    for (const Case& c : cases) {
        // recordLike is asked first, so a comment such as "; assembled by" never counts against
        // the format. It is narrower than isRecord: TI-TXT data lines and "q" are records to the
        // reader but Other here, since only an @ address line speaks for that format.
        const RecordSniff sniff = !c.format.recordLike(c.line)  ? S::Other
                                  : c.format.wellFormed(c.line) ? S::Record
                                                                : S::Broken;
        EXPECT_EQ(sniff, c.sniff) << c.line;
    }
}

} // namespace
} // namespace eprom::test
