// The formats other toolchains write, through the built eprom-load: TI-TXT,
// Tektronix, Tektronix Extended and MOS Technology files that srec_cat
// wrote load the bytes srec_cat reads from them, under every lane and both
// lane rules, at offsets that wrap, told by their content; their checks
// say what srec_cat refuses. PRG files are made by hand, as dasm -f1
// writes them.
#include "app/CommandLine.h"
#include "control/TextEscapes.h"
#include "loaders/Formats.h"
#include "support/LoadFixture.h"
#include "support/RunCli.h"
#include "support/TestSupport.h"
#include "support/ToolDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace eprom::test {
namespace {

struct ToolFormat {
    const char* option;  // --format's name, and the JSON report's
    const char* srecCat; // srec_cat's name of the format
    bool wide;           // addresses past 64 KiB
};
const ToolFormat kToolFormats[] = {
    {"titxt", "-Texas_Instruments_TXT", true},
    {"tektronix", "-Tektronix", false},
    {"tekhex", "-Tektronix_Extended", true},
    {"mos", "-MOS_Technologies", false},
};

// The dump of each emulator a run loaded: one, or LPT 1's and LPT 2's.
std::vector<std::string> dumps(const ToolDir& dir, const std::string& name, bool pair)
{
    if (!pair)
        return {dir.get(name + ".bin")};
    return {dir.get(name + ".lpt1.bin"), dir.get(name + ".lpt2.bin")};
}

// Each format's file, written by srec_cat in records of 16 bytes from
// pieces of odd lengths, one running up to FF1E and, where the format
// has the addresses, one across 0x20000. srec_cat reads it back into Intel
// HEX of the same records (so that even the record lane rule, which
// restarts at each record, must give the same bytes), and eprom-load loads
// both with every lane, lane rule and offset: the same bytes, status 0.
TEST(ToolFormats, LoadWhatSrecCatReadsFromThem)
{
    ToolDir dir;
    dir.put("r1.bin", randomBytes(37, 1));
    dir.put("r2.bin", randomBytes(31, 2));
    dir.put("r3.bin", randomBytes(21, 3));
    ASSERT_EQ(dir.sh("srec_cat r1.bin -binary -offset 0x0FF3 r2.bin -binary -offset 0xFF00 -o narrow.hex -intel"), 0);
    ASSERT_EQ(dir.sh("srec_cat narrow.hex -intel r3.bin -binary -offset 0x1FFF5 -o wide.hex -intel"), 0);
    struct Run {
        const char* what;
        std::vector<std::string> args;
        bool pair = false;
        // clang-format off
    } const runs[] = {
        {"all bytes", {}},
        {"all bytes at an offset that wraps", {"--offset", "0100"}},
        {"even bytes", {"--lane", "even", "--offset", "0001"}},
        {"odd bytes at an offset that wraps", {"--lane", "odd", "--offset", "FFF0"}},
        {"even bytes halved", {"--lane", "even", "--lane-address", "halved", "--offset", "8000"}},
        {"odd bytes halved", {"--lane", "odd", "--lane-address", "halved"}},
        {"a pair", {"--pair", "--offset", "0100"}, true},
        {"a halved pair", {"--pair", "--lane-address", "halved", "--offset", "FFF1"}, true},
    };
    // clang-format on
    for (const ToolFormat& format : kToolFormats) {
        const std::string tool = format.srecCat;
        ASSERT_EQ(dir.sh("srec_cat " + std::string(format.wide ? "wide.hex" : "narrow.hex") + " -intel -o image " +
                         tool + " -obs 16"),
                  0);
        ASSERT_EQ(dir.sh("srec_cat image " + tool + " -o ref.hex -intel -obs 16"), 0);
        for (const Run& run : runs) {
            SCOPED_TRACE(std::string(format.option) + ", " + run.what);
            const auto load = [&](const char* file, const char* as, const char* dump) {
                std::vector<std::string> args{"--port", "sim",    "--format",
                                              as,       "--dump", dir.path(dump).string() + ".bin"};
                args.insert(args.end(), run.args.begin(), run.args.end());
                args.push_back(dir.path(file).string());
                return runCli(args);
            };
            const CliResult got = load("image", "auto", "got"); // no ending: told by its content
            EXPECT_EQ(got.status, kExitOk) << got.err;
            const CliResult want = load("ref.hex", "ihex", "want");
            ASSERT_EQ(want.status, kExitOk) << want.err;
            EXPECT_TRUE(dumps(dir, "got", run.pair) == dumps(dir, "want", run.pair));
            // The same notes (the record rule's on a byte-addressed image).
            std::string notes = want.err;
            for (std::size_t at; (at = notes.find("ref.hex")) != std::string::npos;)
                notes.replace(at, 7, "image");
            EXPECT_EQ(got.err, notes);
        }
        // The all-bytes load at 0100 against srec_cat's own placing: each
        // byte at (address + offset) modulo 64 KiB.
        std::string pieces;
        for (const char* shift : {"0x100", "-0xFF00", "-0x1FF00"})
            pieces += " '(' image " + tool + " -offset " + shift + " -crop 0 0x10000 ')'";
        ASSERT_EQ(dir.sh("srec_cat '('" + pieces + " ')' -fill 0xFF 0 0x10000 -o expected.bin -binary"), 0);
        const CliResult wrapped = runCli(
            {"--port", "sim", "--offset", "0100", "--dump", dir.path("m.bin").string(), dir.path("image").string()});
        EXPECT_EQ(wrapped.status, kExitOk) << wrapped.err;
        EXPECT_TRUE(dir.get("m.bin") == dir.get("expected.bin")) << format.option;
        // The JSON report names the format by its --format name.
        const CliResult json = runCli({"--port", "sim", "--report=json", dir.path("image").string()});
        EXPECT_NE(json.out.find(std::string("\"format\":\"") + format.option + "\""), std::string::npos) << json.out;
    }
}

// A record whose checksum is wrong, in each format that has them (srec_cat
// refuses such a file), and MOS Technology's last record when its count is
// not the file's: said with the line, loaded as it stands, status 3.
TEST(ToolFormats, WrongChecksumsAndCountsAreSaid)
{
    struct Case {
        const char* what;
        const char* format;
        std::string image;
        std::string said;     // after the quoted name
        bool checksum = true; // what is said is a checksum's: not with --ignore-checksums
        // clang-format off
    } const cases[] = {
        {"tektronix, the data's", "tektronix", "/FFFD033D0102FE21\n",
         ":1: checksum 21, but the record's bytes call for 20; loaded as it stands\n"},
        {"tektronix, the address's", "tektronix", "/FFFD033E0102FE20\n/00000000\n",
         ":1: checksum 3E, but the record's bytes call for 3D; loaded as it stands\n"},
        {"tekhex", "tekhex", "%1467D80000FFFD0102FE\n",
         ":1: checksum 7D, but the record's bytes call for 6D; loaded as it stands\n"},
        {"tekhex cut before its data's end", "tekhex", "%1466D80000FFFD01\n",
         ":1: the line ends after 1 of the record's 3 data bytes; loaded as it stands\n"},
        {"mos", "mos", ";03FFFD0102FE0301\n;0000010001\n",
         ":1: checksum 0301, but the record's bytes call for 0300; loaded as it stands\n"},
        {"mos, the last record's", "mos", ";03FFFD0102FE0300\n;0000010002\n",
         ":2: checksum 0002, but the record's bytes call for 0001; loaded as it stands\n"},
        {"mos, a count that is not the file's", "mos", ";03FFFD0102FE0300\n;0000020002\n",
         ":2: the last record counts 2 data records, but 1 came before it; loaded as it stands\n", false},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFile image(c.image, "rom");
        const std::string dump = image.path() + ".dump";
        const CliResult r = runCli({"--port", "sim", "--format", c.format, "--dump", dump, image.path()});
        EXPECT_EQ(r.status, kExitReported);
        EXPECT_EQ(r.err, shellQuoted(image.path()) + c.said);
        const std::string memory = readFile(dump);
        ASSERT_EQ(memory.size(), 65536u);
        EXPECT_EQ(memory.substr(0xFFFD, 1), "\x01") << "the bytes load as they stand";
        const CliResult quiet = runCli({"--port", "sim", "--format", c.format, "--ignore-checksums", image.path()});
        EXPECT_EQ(quiet.err, c.checksum ? "" : r.err) << "a checksum is said only while checksums are checked";
    }
}

// A TI-TXT file without its "q", and a MOS Technology file without its last
// record, are loaded and said as an Intel HEX file without its end record
// is: the file may still be being written.
TEST(ToolFormats, AFileWithoutItsEndIsSaid)
{
    const std::string noEnd = " has no end-of-file record: the file may not be completely written\n";
    struct Case {
        const char* what;
        const char* format;
        std::string image;
        int status;
        std::string said;
        // clang-format off
    } const cases[] = {
        {"titxt without q", "titxt", "@FFFD\n01 02 FE\n", kExitReported, noEnd},
        {"titxt whose q has no line end", "titxt", "@FFFD\n01 02 FE\nq", kExitOk, ""},
        {"titxt cut inside a byte", "titxt", "@FFFD\n01 02 F", kExitReported,
         " ends in the middle of a record: the file may not be completely written\n"},
        {"mos without its last record", "mos", ";03FFFD0102FE0300\n", kExitReported, noEnd},
        {"mos with it", "mos", ";03FFFD0102FE0300\n;0000010001\n", kExitOk, ""},
        // As a KIM-1 punches its tape: six NULs after each line end, XOFF at the end.
        {"mos from a paper tape", "mos",
         std::string(";03FFFD0102FE0300\r\n\0\0\0\0\0\0;0000010001\r\n\0\0\0\0\0\0\x13", 45), kExitOk, ""},
        {"tektronix without a termination record", "tektronix", "/FFFD033D0102FE20\n", kExitOk, ""},
        {"tekhex without a termination record", "tekhex", "%1466D80000FFFD0102FE\n", kExitOk, ""},
        {"tekhex as objcopy writes it, with a symbol record", "tekhex",
         "%496F3310048656C6C6F2C20776F726C6421206F6464010203000000000000000000000000\n%143D25.sec1131003114\n"
         "%0781010\n", kExitOk, ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFile image(c.image, "rom");
        const CliResult r = runCli({"--port", "sim", "--format", c.format, image.path()});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err, c.said.empty() ? "" : shellQuoted(image.path()) + c.said);
    }
}

// The image checks in each format: two records that give one address
// different bytes (the later loads), and a byte beyond the part that
// --size names.
TEST(ToolFormats, TheImageChecksInEachFormat)
{
    struct Case {
        const char* format;
        std::string image; // 11 then 22 at 0010 (lines 1 and 2, or 2 and 4), 33 at 0900
        // clang-format off
    } const cases[] = {
        {"titxt", "@0010\n11\n@0010\n22\n@0900\n33\nq\n"},
        {"tektronix", "/001001021102\n/001001022204\n/0900010A3306\n"},
        {"tekhex", "%0C6194001011\n%0C61B4001022\n%0C6254090033\n"},
        {"mos", ";010010110022\n;010010220033\n;01090033003D\n;0000030003\n"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        TempFile image(c.image, "rom");
        const std::string dump = image.path() + ".dump";
        const CliResult r =
            runCli({"--port", "sim", "--format", c.format, "--size", "2K", "--dump", dump, image.path()});
        EXPECT_EQ(r.status, kExitReported);
        const bool titxt = std::string(c.format) == "titxt";
        const std::string name = shellQuoted(image.path());
        EXPECT_EQ(r.err, name + (titxt ? ":4" : ":2") +
                             ": 1 address gets two different bytes (first 0010: 11 from line " + (titxt ? "2" : "1") +
                             ", then 22); the later is loaded\n" + name +
                             ": 1 byte at 0900 lies beyond the 2K part, which the board reads at 0000-07FF\n");
        EXPECT_EQ(readFile(dump).substr(0x10, 1), "\x22");
    }
}

// The progress counts each format's records as the others' are counted (a
// section's "@" line, a symbol record; not the records that end a file),
// and a PRG file's bytes from 1; two stray lines in a row end the reading
// with the format's error and the count so far.
TEST(ToolFormats, ProgressAndFormatError)
{
    struct Case {
        FileFormat format;
        std::string image;
        std::vector<std::string> progress;
        // clang-format off
    } const cases[] = {
        {FileFormat::TiTxt, "@0010\n11 22\n@0020\n33\nq\n", {"0  Line", "1  Line", "2  Line", "3  Line"}},
        {FileFormat::Tektronix, "/001001021102\n/0900010A3306\n/00000000\n", {"0  Line", "1  Line"}},
        {FileFormat::Tekhex, "%143D25.sec1131003114\n%0C6194001011\n%0781010\n", {"0  Line", "1  Line"}},
        {FileFormat::Mos, ";010010110022\n;0000010001\n", {"0  Line"}},
        {FileFormat::Prg, std::string("\x10\x00\x11\x22\x33", 5), {"1  Byte", "2  Byte", "3  Byte"}},
    };
    // clang-format on
    for (const Case& c : cases) {
        const FormatRow& row = formatRow(c.format);
        SCOPED_TRACE(row.option);
        LoadFixture f;
        EXPECT_EQ(f.load(c.image, c.format, ByteLane::AllBytes, 0), RunEnd::Completed);
        EXPECT_EQ(f.host.only("progress"), c.progress);
        EXPECT_EQ(f.host.boxes, std::vector<std::string>{});
        EXPECT_EQ(f.at(0x10), 0x11);
        if (!row.isText())
            continue;
        LoadFixture stray;
        EXPECT_EQ(stray.load(c.image.substr(0, c.image.find('\n') + 1) + "x\ny\n", c.format, ByteLane::OddBytes, 0),
                  RunEnd::Completed);
        EXPECT_EQ(stray.host.boxes,
                  std::vector<std::string>{std::string(row.textsOf(ByteLane::OddBytes).formatError) + "1"});
    }
}

// A watch tells each save's format by its content; a TI-TXT save whose "q"
// comes a moment later loads once, whole, and nothing is said of an
// unfinished file (SaveWatch.EachLoadGetsAFinishedVersion has the watch
// wait for it, as for an Intel HEX file without its end record).
TEST(ToolFormats, AWatchTakesThemAndWaitsForTheEnd)
{
    TempFile folder("");
    const std::string image = (folder.dir() / "rom").string();
    const std::string out = (folder.dir() / "out").string();
    const std::string err = (folder.dir() / "err").string();
    const auto write = [&](const std::string& text, std::ios::openmode mode) {
        std::ofstream(image, std::ios::binary | mode) << text;
    };
    write(";0400001122334400AE\n;0000010001\n", std::ios::trunc);
    const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t child = startLoader({"--port", "sim", "--watch", image}, outFd, errFd);
    ::close(outFd);
    ::close(errFd);
    ASSERT_GE(child, 0);
    ASSERT_TRUE(eventually([&] { return count(readFile(out), "End Of MOS Technology File") == 1; }))
        << readFile(out) << readFile(err);
    write("@0000\n55 66 77 88\n", std::ios::trunc);
    write("q\n", std::ios::app);
    ASSERT_TRUE(eventually([&] { return count(readFile(out), "End Of TI-TXT File") == 1; }))
        << readFile(out) << readFile(err);
    write("%16647800000000A1A2A3A4\n", std::ios::trunc);
    ASSERT_TRUE(eventually([&] { return count(readFile(out), "End Of Tektronix Extended File") == 1; }))
        << readFile(out) << readFile(err);
    ::kill(child, SIGINT);
    EXPECT_EQ(exitStatusOf(child), 130);
    EXPECT_EQ(count(readFile(out), "\n"), 3u) << readFile(out);
    EXPECT_EQ(readFile(err), "eprom-load: stopped by SIGINT; the emulator and the port are released\n");
}

// A PRG file: two bytes of load address, low first, then the bytes, which
// go to that address plus the offset and otherwise load as a binary image
// does. Chosen by the ending .prg or --format prg, never by its content.
TEST(ToolFormats, PrgFilesMadeByHand)
{
    const std::string body = "\x11\x22\x33\x44\x55";
    struct Case {
        const char* what;
        std::string name;
        std::vector<std::string> args;
        std::string image;
        std::map<int, int> bytes;    // what the emulator holds; the rest stays FF
        std::map<int, int> odd = {}; // LPT 2 of a pair
        // clang-format off
    } const cases[] = {
        {"at its address", "rom.prg", {}, "\x01\x08" + body,
         {{0x0801, 0x11}, {0x0802, 0x22}, {0x0803, 0x33}, {0x0804, 0x44}, {0x0805, 0x55}}},
        {"by --format, whatever the name", "rom.bin", {"--format", "prg"}, "\x01\x08" + body,
         {{0x0801, 0x11}, {0x0802, 0x22}, {0x0803, 0x33}, {0x0804, 0x44}, {0x0805, 0x55}}},
        {"a binary by its name: no content makes a PRG file", "rom.bin", {}, "\x01\x08\x11",
         {{0, 0x01}, {1, 0x08}, {2, 0x11}}},
        {"plus the offset, wrapping", "rom.prg", {"--offset", "8000"}, "\xFE\x7F" + body,
         {{0xFFFE, 0x11}, {0xFFFF, 0x22}, {0x0000, 0x33}, {0x0001, 0x44}, {0x0002, 0x55}}},
        {"the odd bytes of offset plus address", "rom.prg", {"--lane", "odd"}, "\x01\x08" + body,
         {{0x0801, 0x11}, {0x0802, 0x33}, {0x0803, 0x55}}},
        {"the even bytes", "rom.prg", {"--lane", "even", "--offset", "0001"}, "\x01\x08" + body,
         {{0x0802, 0x11}, {0x0803, 0x33}, {0x0804, 0x55}}},
        {"halved: address / 2", "rom.prg", {"--lane", "even", "--lane-address", "halved"}, "\x01\x08" + body,
         {{0x0401, 0x22}, {0x0402, 0x44}}},
        {"a pair: the lanes by the file address", "rom.prg", {"--pair"}, "\x01\x08" + body,
         {{0x0801, 0x22}, {0x0802, 0x44}}, {{0x0801, 0x11}, {0x0802, 0x33}, {0x0803, 0x55}}},
        {"only its address", "rom.prg", {}, std::string("\x00\x10", 2), {}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFile image(c.image, c.name);
        std::vector<std::string> args{"--port", "sim", "--dump", image.path() + ".dump"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(image.path());
        const CliResult r = runCli(args);
        EXPECT_EQ(r.status, kExitOk) << r.err;
        const bool pair = !c.odd.empty();
        EXPECT_EQ(held(image.path() + (pair ? ".lpt1.dump" : ".dump")), c.bytes);
        if (pair) {
            EXPECT_EQ(held(image.path() + ".lpt2.dump"), c.odd);
        }
    }
    // More than 64 KiB wraps onto its own first bytes: said by file offset.
    std::string wraps = std::string("\x00\x00", 2) + "\x11" + std::string(65535, '\x00') + "\x22";
    TempFile big(wraps, "big.prg");
    const CliResult twice = runCli({"--port", "sim", big.path()});
    EXPECT_EQ(twice.status, kExitReported);
    EXPECT_EQ(twice.err, big.path() +
                             ": 1 address gets two different bytes (first 0000: 11 from PRG data at file offset 0x2, "
                             "then 22 from PRG data at file offset 0x10002); the later is loaded\n");
    // A dump never replaces a PRG file, which only its name tells.
    TempFile game(std::string("\x01\x08\x60", 3), "game.prg");
    const CliResult guarded = runCli({"--port", "sim", "--dump", game.path(), big.path()});
    EXPECT_EQ(guarded.status, kExitUsage);
    EXPECT_EQ(guarded.err, "eprom-load: --dump " + game.path() +
                               " holds a PRG image, which the dump would overwrite; name another file for it\n");
    EXPECT_EQ(readFile(game.path()), std::string("\x01\x08\x60", 3));
    // Less than its address is no PRG file: nothing is written.
    TempFile one(std::string("\x01", 1), "one.prg");
    const CliResult r = runCli({"--port", "sim", one.path()});
    EXPECT_EQ(r.status, kExitFileError);
    EXPECT_EQ(r.err, "eprom-load: " + one.path() + " holds 1 byte, less than a PRG file's two-byte load address\n");
}

} // namespace
} // namespace eprom::test
