// The load report's figures against the tools: srec_info for the ranges,
// srec_cat for the part's buffer (unwritten bytes filled with FF) and
// python3's sum() and zlib.crc32() over that buffer.
#include "control/LoadReport.h"
#include "control/TextEscapes.h"
#include "support/ToolDir.h"
#include "support/WriteFixture.h"

#include <gtest/gtest.h>

#include <sstream>

namespace eprom::test {
namespace {

TEST(PartSize, Parsing)
{
    struct Case {
        std::string text;
        std::optional<PartSize> size;
        // clang-format off
    } const cases[] = {
        {"2K", PartSize{2048, ""}},     {"4k", PartSize{4096, ""}},        {"16K", PartSize{16384, ""}},
        {"64k", PartSize{65536, ""}},   {"2716", PartSize{2048, "2716"}},  {"2732", PartSize{4096, "2732"}},
        {"2764", PartSize{8192, "2764"}}, {"27128", PartSize{16384, "27128"}}, {"27256", PartSize{32768, "27256"}},
        {"27512", PartSize{65536, "27512"}}, {"6116", PartSize{2048, "6116"}}, {"6264", PartSize{8192, "6264"}},
        {"62256", PartSize{32768, "62256"}},
        {"", std::nullopt},   {"K", std::nullopt},      {"1K", std::nullopt},   {"128K", std::nullopt},
        {"32", std::nullopt}, {"032K", std::nullopt},   {"32KB", std::nullopt}, {" 32K", std::nullopt},
        {"2716 ", std::nullopt}, {"-2K", std::nullopt},
        // Parts as datasheets and chip markings print them.
        {"27C256", PartSize{32768, "27C256"}}, {"27sf512", PartSize{65536, "27SF512"}},
        {"28C64", PartSize{8192, "28C64"}},    {"AT28C64B-15", PartSize{8192, "AT28C64B-15"}},
        {"M27C512", PartSize{65536, "M27C512"}}, {"2764A", PartSize{8192, "2764A"}},
        {"27C160", std::nullopt}, {"27C", std::nullopt}, {"C256", std::nullopt}, {"MAKER27C256", std::nullopt},
        {"27C256 ", std::nullopt},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(parsePartSize(c.text), c.size) << '"' << c.text << '"';
}

// "ranges: 1000-1BB7 6000-61F3" and the byte count, from srec_info's
// "Data:   1000 - 1BB7" lines; written bytes at or above `size`.
struct InfoFigures {
    std::string ranges = "ranges:";
    std::uint32_t bytes = 0;
    std::uint32_t outside = 0;
};

InfoFigures fromSrecInfo(const std::string& info, std::uint32_t size)
{
    InfoFigures figures;
    std::istringstream lines(info);
    for (std::string line; std::getline(lines, line);) {
        unsigned first = 0, last = 0;
        const std::size_t dash = line.find(" - ");
        if (dash == std::string::npos || dash < 4)
            continue;
        first = std::stoul(line.substr(dash - 4, 4), nullptr, 16);
        last = std::stoul(line.substr(dash + 3, 4), nullptr, 16);
        figures.ranges += " " + line.substr(dash - 4, 4) + "-" + line.substr(dash + 3, 4);
        figures.bytes += last - first + 1;
        if (last >= size)
            figures.outside += last - std::max(first, size) + 1;
    }
    if (figures.bytes == 0)
        figures.ranges += " none";
    return figures;
}

TEST(LoadReport, FiguresMatchTheTools)
{
    ToolDir dir;
    dir.put("a.bin", randomBytes(3000, 1));
    dir.put("b.bin", randomBytes(500, 2));
    dir.put("full.bin", randomBytes(65536, 3));
    struct Case {
        const char* name;
        std::string make; // writes "image" (Intel HEX); empty: an image with no data
        std::string size;
        // clang-format off
    } const cases[] = {
        {"two blocks with a gap, both inside", "srec_cat a.bin -binary -offset 0x1000 b.bin -binary -offset 0x6000",
         "32K"},
        {"the second block above a 16K part", "srec_cat a.bin -binary -offset 0x1000 b.bin -binary -offset 0x6000",
         "27128"},
        {"a block across the end of a 2K part", "srec_cat b.bin -binary -offset 0x0700", "2716"},
        {"only the top 2K, part 2K: nothing inside", "srec_cat a.bin -binary -crop 0 0x800 -offset 0xF800", "2K"},
        {"every address", "srec_cat full.bin -binary", "64K"},
        {"nothing written", "", "8K"},
    };
    // clang-format on
    for (const auto& c : cases) {
        const std::uint32_t size = parsePartSize(c.size)->bytes;
        const std::string end = std::to_string(size);
        InfoFigures info;
        if (c.make.empty()) {
            // srec_cat and srec_info refuse an image without data.
            dir.put("image", ":00000001FF\n");
            ASSERT_EQ(dir.sh("srec_cat -generate 0 " + end + " -constant 0xFF -o part.bin -binary"), 0);
            info = fromSrecInfo("", size);
        } else {
            ASSERT_EQ(dir.sh(c.make + " -o image -intel -obs=32"), 0) << c.name;
            info = fromSrecInfo(dir.output("srec_info image -intel"), size);
            ASSERT_EQ(dir.sh("srec_cat image -intel -crop 0 " + end + " -fill 0xFF 0 " + end + " -o part.bin -binary"),
                      0);
        }
        const std::string sums =
            dir.output("python3 -c \"import zlib; d = open('part.bin', 'rb').read(); "
                       "print('sum16: 0x%04X\\ncrc32: 0x%08X' % (sum(d) & 0xFFFF, zlib.crc32(d)), end='')\"");
        const std::string sizeLine =
            "size: " + std::to_string(size / 1024) + "K" + (c.size.back() == 'K' ? "" : " (" + c.size + ")");
        const std::string expected = info.ranges + "\nbytes written: " + std::to_string(info.bytes) + "\n" + sizeLine +
                                     "\n" + sums + "\noutside: " + std::to_string(info.outside) + "\n";

        const LoadWrites writes = collectLoad(dir.get("image"), FileFormat::IntelHex);
        EXPECT_EQ(formatReportText(makeLoadReport(writes, *parsePartSize(c.size))), expected) << c.name;
    }
}

TEST(LoadReport, OverlappingAndAdjacentWritesAndTheJsonForm)
{
    // Record 2 rewrites 1002..1003 and record 3 continues at 1006: one range
    // of seven distinct bytes. The last write at an address wins.
    const LoadWrites writes = collectLoad(":0410000001020304FF\n"
                                          ":02100200AABBFF\n"
                                          ":021004000506FF\n"
                                          ":01100600FFFF\n"
                                          ":01080000EEFF\n",
                                          FileFormat::IntelHex);
    const LoadReport report = makeLoadReport(writes, *parsePartSize("4k"));
    EXPECT_EQ(report.ranges, (std::vector<AddressRange>{{0x0800, 0x0800}, {0x1000, 0x1006}}));
    EXPECT_EQ(report.bytesWritten, 8u);
    EXPECT_EQ(report.outside, 7u);
    // The part's figures (4096 bytes of FF but one EE at 0800) by python3:
    //   d = bytearray(b'\xff' * 4096); d[0x800] = 0xEE; sum(d) & 0xFFFF, zlib.crc32(d)
    EXPECT_EQ(formatReportJson(report, "LPT \"1\"\\\n"),
              R"({"port":"LPT \"1\"\\\u000A","ranges":[["0800","0800"],["1000","1006"]],"bytes":8,"size":4096,)"
              R"("sum16":"EFEF","crc32":"9FB45614","outside":7})");
    // Nothing written: 2048 bytes of FF.
    EXPECT_EQ(formatReportJson(makeLoadReport(LoadWrites{}, PartSize{2048, "2716"}), "LPT 2"),
              R"({"port":"LPT 2","ranges":[],"bytes":0,"size":2048,"sum16":"F800","crc32":"3F55D17F","outside":0})");
}

// File names that are not UTF-8 or hold control characters: JSON stays
// valid UTF-8 with every byte kept, and a line of text stays one line. The
// quoted forms are what coreutils' ls --quoting-style=shell-escape printed
// for the same names (C.UTF-8).
TEST(TextEscapes, NamesInJsonAndInLines)
{
    struct Case {
        std::string name;
        const char* json;
        const char* line;
        // clang-format off
    } const cases[] = {
        {"rom.hex", R"("rom.hex")", "rom.hex"},
        {"a b\"\\", R"("a b\"\\")", "a b\"\\"},
        {"r\xC3\xB6m \xF0\x9F\x98\x80", "\"r\xC3\xB6m \xF0\x9F\x98\x80\"", "r\xC3\xB6m \xF0\x9F\x98\x80"},
        {"rom\xFF\xFE", R"("rom\u00FF\u00FE")", R"('rom'$'\377\376')"},
        {"\xC0\xAF\n", R"("\u00C0\u00AF\u000A")", R"(''$'\300\257\n')"},             // overlong '/'
        {"\xED\xA0\x80x\n", R"("\u00ED\u00A0\u0080x\u000A")", R"(''$'\355\240\200''x'$'\n')"}, // surrogate
        {"\xF4\x90\x80\x80", R"("\u00F4\u0090\u0080\u0080")", R"(''$'\364\220\200\200')"}, // past U+10FFFF
        {"\xE2\x82", R"("\u00E2\u0082")", R"(''$'\342\202')"},                          // cut short
        {"\xC3\xA9\n", "\"\xC3\xA9\\u000A\"", "'\xC3\xA9'$'\\n'"},
        {"rom\n.hex", R"("rom\u000A.hex")", R"('rom'$'\n''.hex')"},
        {"'x\n", R"("'x\u000A")", R"(''\''x'$'\n')"},
        {"a'b\tc", R"("a'b\u0009c")", R"('a'\''b'$'\t''c')"},
        {"x\x1By\x7Fz", "\"x\\u001By\x7Fz\"", R"('x'$'\033''y'$'\177''z')"},
        {"tab\t\a\b\v\f\r", R"("tab\u0009\u0007\u0008\u000B\u000C\u000D")", R"('tab'$'\t\a\b\v\f\r')"},
    };
    // clang-format on
    for (const auto& c : cases) {
        EXPECT_EQ(jsonString(c.name), c.json) << c.line;
        EXPECT_EQ(shellQuoted(c.name), c.line) << c.json;
    }
}

} // namespace
} // namespace eprom::test
