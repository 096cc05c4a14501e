/*
 * Runs eprom-load's command line and compares its exit status, stdout and stderr and, where a test
 * asks for them, the trace of port writes or the dump of emulator memory. A test puts its image in
 * a TempFile, keeps its output files in the same folder, passes an argument list to runCli and
 * checks the CliResult. Tables repeat this for many inputs. PortChoices puts a FakeKernel behind
 * the run, so that port detection and open errors can be set for each row, while the signal test
 * uses startLoader because it needs a separate process to signal. Many messages are compared
 * whole, so rewording one means changing its rows.
 */
#include "app/CommandLine.h"
#include "control/TextEscapes.h"
#include "link/PortSystem.h"
#include "support/ElfBuilder.h"
#include "support/FakeKernel.h"
#include "support/RunCli.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>

namespace eprom::test {
namespace {

// What stderr holds when no --port is given and the search finds no port, so that the load falls
// back to the simulator. Tests that pass --port sim asked for the simulator and expect no such
// notice.
const char* kNotice = "eprom-load: no printer port on this machine (none in /proc/sys/dev/parport, and no parallel-port "
                      "hardware in /sys/bus/pnp or /sys/bus/pci); LPT 1 uses the simulated emulator\n";

TEST(CommandLine, OneByteTraceIsTheHandshake)
{
    TempFile image(bytes({0xAB}));
    const std::string trace = (image.dir() / "trace").string();
    // The offset keeps its trailing space: the first output line prints the text as it was given,
    // so "1234 " appears as "1234 H", while a bare four-digit offset such as FFFF in the next test
    // appears as "FFFFH".
    const CliResult r = runCli({"--format", "bin", "--offset", "1234 ", "--trace", trace, image.path()});
    EXPECT_EQ(r.status, kExitOk);
    EXPECT_EQ(r.out, "Offset = 1234 H  End Of Obj File\n");
    EXPECT_EQ(r.err, kNotice);
    // The first and last 37A 04 frame the load, and the ten writes between them carry one byte:
    // the low address half 34, the high half 12, then the data AB, each put on 378 and followed by
    // two control writes on 37A. The order matters to the board, so the trace is compared as a
    // whole. A load of n bytes therefore makes 2 + 10n writes, a count that the signal test relies
    // on too.
    EXPECT_EQ(readFile(trace), "37A 04\n37A 0C\n378 34\n37A 0E\n37A 0C\n378 12\n37A 08\n37A 0C\n378 AB\n37A 0D\n"
                               "37A 0C\n37A 04\n");

    // The same byte through the second port must touch only that port's data and control
    // registers, 278 and 27A. The offset is left out here, which changes the address written but
    // not the number of writes.
    const CliResult lpt2 = runCli({"--format", "bin", "--lpt", "2", "--trace", trace, image.path()});
    EXPECT_EQ(lpt2.status, kExitOk);
    std::istringstream lines(readFile(trace));
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count)
        EXPECT_TRUE(line.rfind("278 ", 0) == 0 || line.rfind("27A ", 0) == 0) << line;
    // One byte makes the same 12 writes as on LPT 1. The count also keeps an empty trace from
    // passing, since the loop above would then check nothing.
    EXPECT_EQ(count, 12);
}

// Combines a lane with an offset at the very top of memory, so that one dump shows both which
// bytes the lane picks and how the address wraps from FFFF to 0000.
TEST(CommandLine, DumpHoldsTheImageOverErasedMemory)
{
    TempFile image(bytes({1, 2, 3}));
    const std::string dump = (image.dir() / "dump").string();
    const CliResult r =
        runCli({"--format", "bin", "--lane", "odd", "--offset", "FFFF", "--port", "sim", "--dump", dump, image.path()});
    EXPECT_EQ(r.status, kExitOk);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "Offset = FFFFH  End Of ObjFile Odd\n");
    std::string expected(65536, '\xFF');
    // The three bytes have load addresses FFFF, 0000 and 0001, and the odd lane keeps the first
    // and the third. The place in the emulator moves on only after a byte is written: 1 goes to
    // FFFF, 2 is skipped, and 3 goes to the next place, which wraps to 0000, although its own load
    // address is 0001.
    expected[0xFFFF] = 1; // LoadAddress FFFF is odd; 0000 even; 0001 odd
    expected[0x0000] = 3;
    EXPECT_EQ(readFile(dump), expected);
}

TEST(CommandLine, ImagesThatDoNotOpen)
{
    // This file only provides a folder to work in; the names tried below are a pattern, two
    // folders and a path that does not exist.
    TempFile folder("x");
    const std::string trace = (folder.dir() / "trace").string();
    const std::string dir = folder.dir().string();
    // A name with a newline stays on the message's line, shell-quoted.
    std::filesystem::create_directory(dir + "/a\nb");
    // The desktop's box, then, where it names neither the file nor the
    // reason, the program's own line that does. A load that never began
    // prints no "Busy".
    const std::string missing = folder.path() + ".missing";
    // The first pair spells out std::string so that all four pairs have the same type; with plain
    // literals the list's element type could not be deduced. The name "*.* " keeps its trailing
    // space in the message.
    for (const auto& [name, box] :
         {std::pair{std::string("*.* "), std::string("File Not Found \neprom-load: *.* : No such file or directory")},
          std::pair{dir, "Cannot open " + dir + ": it is a folder"},
          std::pair{dir + "/a\nb", "Cannot open '" + dir + "/a'$'\\n''b': it is a folder"},
          std::pair{missing, "File Not Found \neprom-load: " + missing + ": No such file or directory"}}) {
        const CliResult r = runCli({"--format", "bin", "--trace", trace, name});
        EXPECT_EQ(r.status, kExitFileError) << name;
        EXPECT_EQ(r.err, std::string(kNotice) + box + "\n") << name;
        EXPECT_EQ(r.out, "") << name;
        // The port is opened and set to 04 before the image is found to be unusable, so the trace
        // has that one line. No byte write follows it.
        EXPECT_EQ(readFile(trace), "37A 04\n") << name;
    }
}

// Compares statuses only; the texts are checked in other tests. Values that cannot be used, such
// as an offset with a G in it, a five-digit delay or an empty value, must end as usage errors,
// while a delay of 0 is valid.
TEST(CommandLine, ExitStatuses)
{
    TempFile image(bytes({0x11, 0x22}));
    // The checksum is wrong on purpose: 02 + 11 + 22 is 35, which calls for CB, not 3A. With no
    // good record and no telling name, automatic detection has nothing to go by, whereas a forced
    // ihex still loads the file and reports what it found.
    TempFile hex(":0200000011223A\r\n:00000001FF\r\n\r\n");
    struct Case {
        std::vector<std::string> args;
        int status;
        // clang-format off
    } const cases[] = {
        {{"--format", "bin", "--port", "sim", image.path()}, kExitOk},
        {{"--format", "ihex", "--port", "sim", hex.path()}, kExitReported}, // blank last line: format error
        {{"--port", "sim", hex.path()}, kExitUsage}, // a bad checksum, and no name's ending: --format auto refuses
        {{"--format", "bin", "--offset", "12G4", image.path()}, kExitUsage},
        {{"--format", "bin", "--offset", "", image.path()}, kExitUsage},
        {{"--format", "bin", "--delay", "250", image.path()}, kExitOk},
        {{"--format", "bin", "--delay", "0", image.path()}, kExitOk},
        {{"--format", "bin", "--offset", "123456", image.path()}, kExitUsage},
        {{"--format", "bin", "--delay", "12345", image.path()}, kExitUsage},
        {{"--format", "bin", "--delay", "1a", image.path()}, kExitUsage},
        {{"--format", "bin", "--delay", "", image.path()}, kExitUsage},
        {{"--format", "coff", image.path()}, kExitUsage},
        {{"--lane", "both", image.path()}, kExitUsage},
        {{"--lpt", "3", image.path()}, kExitUsage},
        {{"--port", "lpt", image.path()}, kExitUsage},
        {{"--format", "bin"}, kExitUsage},
        {{"--format", "2", image.path()}, kExitUsage}, // no numeric aliases
        {{"--lane", "1", image.path()}, kExitUsage},
    };
    // clang-format on
    for (const auto& c : cases) {
        // The joined arguments identify the row when a check fails, since these rows have no
        // description of their own.
        std::string joined;
        for (const auto& a : c.args)
            joined += a + ' ';
        EXPECT_EQ(runCli(c.args).status, c.status) << joined;
    }
}

// A one-shot load of a text image that ends as a file still being written
// does loads what is there and says so, naming the file (quoted as the
// watch's lines quote names): exit status 3. A file that was written whole
// without those signs loads as always.
TEST(CommandLine, AnImageThatEndsUnfinishedIsLoadedAndSaid)
{
    // The two endings differ in where the file stops: the first is for a file whose last record is
    // whole but is not the end record, the second for a last line that stops before its record is
    // complete.
    const std::string noEnd = " has no end-of-file record: the file may not be completely written\n";
    const std::string cut = " ends in the middle of a record: the file may not be completely written\n";
    // The cut rows declare more than they hold. ":0200100011" promises two data bytes and has one,
    // with no checksum; "S105001011" promises five bytes after the count and has three. A missing
    // line end alone is no sign of a cut, because the last record can still be complete. In the
    // short record, 11 and 22 are the complete pairs and the single digit 3 is not loaded.
    struct Case {
        const char* what;
        const char* format;
        std::string contents;
        int status;
        std::string message; // after the quoted name; empty: none
        const char* name = "rom";
        // clang-format off
    } const cases[] = {
        {"Intel HEX without its end record", "ihex", ":020000001122CB\n", kExitReported, noEnd},
        {"Intel HEX cut inside its last record", "ihex", ":020000001122CB\n:0200100011", kExitReported, cut},
        {"Intel HEX cut inside its end record", "ihex", ":020000001122CB\n:00000001", kExitReported, cut},
        {"S-record cut inside its last record", "srec", "S10500001122C7\nS105001011", kExitReported, cut},
        {"a name that needs quoting", "ihex", ":020000001122CB\n", kExitReported, noEnd, "rom\n"},
        {"Intel HEX whose end record has no line end", "ihex", ":020000001122CB\n:00000001FF", kExitOk, ""},
        {"S-record whose last record has no line end", "srec", "S10500001122C7", kExitOk, ""},
        {"S-record without a termination record", "srec", "S10500001122C7\n", kExitOk, ""},
        // A short line that ends in its line end was written so: its
        // complete pairs written, as always, and its missing checksum said.
        {"a short record with its line end", "ihex", ":0400300011223\n:00000001FF\n", kExitReported,
         ":1: the line ends after 2 of the record's 4 data bytes, before its checksum; loaded as it stands\n"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFile image(c.contents, c.name);
        const CliResult r = runCli({"--port", "sim", "--format", c.format, image.path()});
        EXPECT_EQ(r.status, c.status) << r.err;
        // The whole of stderr is compared, so a row without a message also proves that nothing
        // else was said. The name goes through the same quoting function as the program's own
        // text, which matters for the row whose name has a line end in it.
        EXPECT_EQ(r.err, c.message.empty() ? "" : shellQuoted(image.path()) + c.message);
        EXPECT_EQ(r.out.rfind("Offset = 0000 H  ", 0), 0u) << r.out;
    }
}

// Every JSON line says how its load ended and carries the load's messages;
// only a load that ran to its end has checksums.
TEST(CommandLine, JsonLinesCarryTheOutcome)
{
    TempFile good(":020000000102FB\n:00000001FF\n", "good.hex");
    TempFile bad(":020000000102FB\nx\ny\n", "bad.hex");
    // These bytes are not valid UTF-8. Copied raw into the JSON line they would make it unreadable
    // to a strict parser, so the row expects them as octal escapes, with each backslash doubled by
    // the JSON quoting.
    const std::filesystem::path bent = good.dir() / "bent\xFF\xFE\xC0\xAF";
    std::filesystem::create_directory(bent);
    // The text in `lacks` must not appear anywhere on stdout. For the first two rows it is a
    // backslash, which shows that nothing in the line needed escaping. The second row also shows
    // that "complete" means the load ran to its end, not that it had nothing to report: its status
    // is still kExitReported.
    struct Case {
        std::string image;
        int status;
        std::vector<std::string> has;
        const char* lacks;
        // clang-format off
    } const cases[] = {
        {good.path(), kExitOk, {R"("outcome":"complete")", R"("messages":[])", R"("sent":2)", R"("crc32":)"}, "\\"},
        {bad.path(), kExitReported,
         {R"("outcome":"complete")", R"("messages":["Intelhex Format Error Line 1"])", R"("bytes":2)"}, "\\"},
        // An image that never opened: the load never began, and says why.
        {good.path() + ".missing", kExitFileError,
         {R"("outcome":"not started")", R"(good.hex.missing: No such file or directory")",
          R"("messages":["File Not Found "])"}, "Busy"},
        // A name that is not UTF-8 in a message: shell-quoted, as on stderr,
        // and no stray byte reaches the line.
        {bent.string(), kExitFileError, {R"(bent'$'\\377\\376\\300\\257': it is a folder"])"}, "\xFF"},
    };
    // clang-format on
    for (const auto& c : cases) {
        const CliResult r = runCli({"--port", "sim", "--report=json", c.image});
        EXPECT_EQ(r.status, c.status) << c.image;
        for (const std::string& piece : c.has)
            EXPECT_NE(r.out.find(piece), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find(c.lacks), std::string::npos) << r.out;
        // A program reading the reports takes one line per load, so a line end inside a name or
        // message must not split it.
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << "one line";
    }
}

// --format auto: the content's first record, else the name's ending, else a
// usage error that names the file. The chosen loader's own end summary and
// the JSON line show what was chosen.
// What a load finds doubtful is said on stderr and in the JSON line's
// messages, with exit status 3; --ignore-checksums silences the checksums
// alone, and --size alone names the part.
TEST(CommandLine, FindingsAreMessagesOfTheLoad)
{
    // Each record has one defect. The first has a wrong checksum, since 02 + 11 + 22 is 35 and
    // calls for CB. The second is sound, 02 + 90 + 01 + 02 being 95 and calling for 6B, but it
    // lies at 9000, above the 7FFF where a 32K part ends.
    TempFile image(":0200000011223A\n:0290000001026B\n:00000001FF\n", "rom.hex");
    const std::string name = image.path();
    const std::string checksum = name + ":1: checksum 3A, but the record's bytes call for CB; loaded as it stands";
    const std::string beyond = name + ": 2 bytes at 9000-9001 lie beyond the 32K part (27256), which the board reads "
                                      "at 0000-7FFF";
    // Each option affects its own finding only. Without --size no part is assumed, so the bytes at
    // 9000 pass without a word; with 64K they fit, because such a part reaches FFFF.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        std::string err;
        // clang-format off
    } const cases[] = {
        {"checked", {}, kExitReported, checksum + "\n"},
        {"checksums ignored", {"--ignore-checksums"}, kExitOk, ""},
        {"--size alone", {"--ignore-checksums", "--size", "27256"}, kExitReported, beyond + "\n"},
        {"--size 64K", {"--ignore-checksums", "--size", "64K"}, kExitOk, ""},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args{"--port", "sim", "--format", "ihex"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(name);
        const CliResult r = runCli(args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
    }
    // Checksums are not ignored here, so both findings appear, in a fixed order: the checksum
    // first, then the bytes beyond the part.
    const CliResult json = runCli({"--port", "sim", "--format", "ihex", "--size", "27256", "--report=json", name});
    EXPECT_EQ(json.status, kExitReported);
    EXPECT_NE(json.out.find(R"("messages":[)" + jsonString(checksum) + "," + jsonString(beyond) + "]"),
              std::string::npos)
        << json.out;
}

// Covers detection, forced formats and the hints that go with them. A name that disagrees with the
// content draws a note but leaves the status at kExitOk. An undecided format is a usage error with
// nothing on stdout, while an ELF file that is recognised but cannot be loaded gets as far as
// "Busy" and ends as a file error.
TEST(CommandLine, FormatAuto)
{
    // The text samples carry the same two bytes, A0 A1, and their checksums must stay correct,
    // because detection counts only records with a good one. For the S19 data record 05 + 00 + 10
    // + A0 + A1 is 156; the low byte 56 inverted gives A9. Changing a byte without its checksum
    // would turn these rows into format failures.
    const std::string intel = ":02001000A0A1AD\n:00000001FF\n";
    const std::string s19 = "S0060000686472BB\nS1050010A0A1A9\nS9030000FC\n";
    const std::string s28 = "S206010010A0A1A7\nS804000000FB\n";
    const std::string s37 = "S30700010010A0A1A6\nS70500000000FA\n";
    // The length is given because the second byte is zero; without it the string would end after
    // the colon.
    const std::string colon(":\x00\xA0\xA1", 4); // a binary whose first byte is ':'
    // The literal is split after 7F because E is a hex digit and would otherwise be read as part
    // of the escape. The length keeps the closing zero byte, which makes the 8 of 16 bytes named
    // in the message.
    const std::string elf("\x7F" "ELF\x02\x01\x01\x00", 8); // cut inside its header
    const std::string linked = ElfBuilder::oneSegment("\x4E\x71", 0x10, 0x10, false, true).build();
    ElfBuilder object = ElfBuilder::oneSegment("\x4E\x71", 0x10, 0x10, false, true);
    // Only the type differs from the linked image above, so the refusal of this file can only come
    // from its being marked as not linked.
    object.type = 1; // ET_REL
    const std::string unknown = "eprom-load: cannot tell the format of ";
    const std::string noRecord = ": no Intel HEX or S-record line with a good checksum leads its first 4 KiB, and the "
                                 "name ends in none of .hex .ihx .ihex .s19 .s28 .s37 .srec .mot .bin .rom .img .raw; "
                                 "give --format ihex, srec, bin or elf\n";
    struct Case {
        const char* what;
        std::string contents;
        std::string name;
        std::vector<std::string> args;
        int status;
        std::string out; // stdout (of a JSON line its start); <dir> is the image's folder
        std::string err;
        // clang-format off
    } const cases[] = {
        {"Intel HEX", intel, "image", {}, kExitOk, "Offset = 0000 H  end of intelhex \n", ""},
        {"Intel HEX after a junk line", "generated by hex2rom 1.0\n" + intel, "image", {}, kExitOk,
         "Offset = 0000 H  end of intelhex \n", ""},
        {"S19", s19, "image", {}, kExitOk, "Offset = 0000 H  End Of Motorola File\n", ""},
        {"S28", s28, "image", {}, kExitOk, "Offset = 0000 H  End Of Motorola File\n", ""},
        {"S37", s37, "image", {}, kExitOk, "Offset = 0000 H  End Of Motorola File\n", ""},
        {"S-records named .hex", s19, "rom.hex", {}, kExitOk, "Offset = 0000 H  End Of Motorola File\n",
         "eprom-load: <dir>/rom.hex holds Motorola S-record, not Intel HEX as its name says: read as Motorola "
         "S-record (--format ihex forces Intel HEX)\n"},
        {"Intel HEX named .bin", intel, "fw.bin", {}, kExitOk, "Offset = 0000 H  end of intelhex \n",
         "eprom-load: <dir>/fw.bin holds Intel HEX, not binary as its name says: read as Intel HEX (--format bin "
         "forces binary)\n"},
        {"Intel HEX after a byte order mark", "\xEF\xBB\xBF" + intel, "image", {}, kExitOk,
         "Offset = 0000 H  end of intelhex \n", ""},
        {"a .bin file", "\x01\x02", "rom.bin", {}, kExitOk, "Offset = 0000 H  End Of Obj File\n", ""},
        {"a .bin file whose first byte is ':'", colon, "rom.bin", {}, kExitOk,
         "Offset = 0000 H  End Of Obj File\n", ""},
        {"a binary whose first byte is ':', no ending", colon, "image", {}, kExitUsage, "",
         unknown + "<dir>/image" + noRecord},
        {"broken Intel HEX named .hex: its format error", ":02001000A0A1AE\nx\ny\n", "rom.hex", {}, kExitReported,
         "Offset = 0000 H  end of intelhex \n",
         "<dir>/rom.hex:1: checksum AE, but the record's bytes call for AD; loaded as it stands\n"
         "Intelhex Format Error Line 1\n"},
        {"text with no records", "Release notes\n", "notes.txt", {}, kExitUsage, "",
         unknown + "<dir>/notes.txt" + noRecord},
        {"a name with a line end in it", "Release notes\n", "notes\n.txt", {}, kExitUsage, "",
         unknown + "'<dir>/notes'$'\\n''.txt'" + noRecord},
        {"a linked ELF file", linked, "fw.elf", {}, kExitOk, "Offset = 0000 H  End Of Elf File\n", ""},
        {"a linked ELF file named .hex", linked, "fw.hex", {}, kExitOk, "Offset = 0000 H  End Of Elf File\n",
         "eprom-load: <dir>/fw.hex holds ELF, not Intel HEX as its name says: read as ELF (--format ihex forces "
         "Intel HEX)\n"},
        {"an ELF file cut inside its header", elf, "fw.bin", {}, kExitFileError, "Busy\n",
         "eprom-load: <dir>/fw.bin holds ELF, not binary as its name says: read as ELF (--format bin forces binary)\n"
         "eprom-load: <dir>/fw.bin ends inside its ELF header (8 of 16 bytes): the file is cut short or still being "
         "written\n"},
        {"an object file", object.build(), "fw.o", {}, kExitFileError, "Busy\n",
         "eprom-load: <dir>/fw.o is an object file that is not linked yet\n"},
        {"an ELF file forced to Intel HEX", linked, "fw.hex", {"--format", "ihex"}, kExitReported,
         "Offset = 0000 H  end of intelhex \n",
         "Intelhex Format Error Line 0\n<dir>/fw.hex is an ELF file: try --format elf\n"},
        {"JSON names ELF", linked, "fw.elf", {"--report=json"}, kExitOk, R"({"port":"LPT 1","format":"elf",)", ""},
        // ... and says what it holds.
        {"--format bin takes anything", elf, "fw.elf", {"--format", "bin"}, kExitReported,
         "Offset = 0000 H  End Of Obj File\n",
         "<dir>/fw.elf holds an ELF file (--format elf reads it as one); its bytes are loaded as a binary image, as "
         "asked\n"},
        // A forced text format on the other one's records says which it looks like.
        {"S-records forced to Intel HEX", s19, "rom.s19", {"--format", "ihex"}, kExitReported,
         "Offset = 0000 H  end of intelhex \n",
         "Intelhex Format Error Line 0\n<dir>/rom.s19:1: a Motorola S-record line, not Intel HEX: try --format srec\n"},
        {"Intel HEX forced to S-records", "; header\n" + intel, "rom.hex", {"--format", "srec"}, kExitReported,
         "Offset = 0000 H  End Of Motorola File\n",
         "Moto Hex Format Error  Line 0\n<dir>/rom.hex:2: an Intel HEX line, not Motorola S-record: try --format ihex\n"},
        {"S-records named .hex, broken first record", "S1050010A0A1AA\nS1050010A0A1A9\n", "rom.hex", {},
         kExitReported, "Offset = 0000 H  end of intelhex \n",
         "Intelhex Format Error Line 0\n<dir>/rom.hex:2: a Motorola S-record line, not Intel HEX: try --format srec\n"},
        {"JSON names the format", s28, "image", {"--report=json"}, kExitOk, R"({"port":"LPT 1","format":"srec",)", ""},
        {"JSON of a forced format", intel, "image", {"--report=json", "--format", "bin"}, kExitOk,
         R"({"port":"LPT 1","format":"bin",)", ""},
    };
    // clang-format on
    const auto placed = [](std::string text, const std::string& dir) {
        // Replaces every placeholder, since a message can name the file more than once, as the row
        // with the cut ELF header does. The folder is known only once the row's TempFile exists,
        // so the table cannot hold the real path.
        for (std::size_t at = text.find("<dir>"); at != std::string::npos; at = text.find("<dir>", at))
            text.replace(at, 5, dir);
        return text;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFile image(c.contents, c.name);
        std::vector<std::string> args{"--port", "sim"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(image.path());
        const CliResult r = runCli(args);
        const std::string dir = image.dir().string();
        EXPECT_EQ(r.status, c.status);
        const std::string out = placed(c.out, dir);
        // The rest of a JSON line holds values the row does not list, so only its start is
        // compared. The check for an empty text must come first, because front() may not be called
        // on an empty string.
        if (!out.empty() && out.front() == '{') // a JSON line: its start
            EXPECT_EQ(r.out.substr(0, out.size()), out);
        else
            EXPECT_EQ(r.out, out);
        EXPECT_EQ(r.err, placed(c.err, dir));
    }
}

TEST(CommandLine, VersionAndHelp)
{
    const CliResult version = runCli({"--version"});
    EXPECT_EQ(version.status, kExitOk);
    EXPECT_EQ(version.out, "eprom-load " EPROM_VERSION "\n");

    // This output is the reference for the loop further down, where -h and --help must give the
    // same text even beside other options, and even where an image is named.
    const CliResult help = runCli({"--help"});
    EXPECT_EQ(help.status, kExitOk);
    for (const char* shown : {"--format auto|ihex|srec|bin", "--lane all|even|odd", "--dump FILE", "--trace FILE",
                              "--delay N|default", "--lpt 1|2", "--version", "--offset HEX", "--port ", "--list-ports",
                              "--watch", "--settle MS", "--full", "--poll", "--pair", "--lane-address", "--report",
                              "--fill", "--size", "IMAGE"})
        EXPECT_NE(help.out.find(shown), std::string::npos) << shown;
    // The parser is given only the options a command line names, but help
    // lists them all, whatever else is named with it.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-h"},
                                                 {"--format", "srec", "--help"},
                                                 {"--dump", "d.bin", "-h", "rom.hex"}})
        EXPECT_EQ(runCli(args).out, help.out) << args.front();
    // Nothing of the parser's insides.
    for (const char* hidden : {"ENUM", "->", "TEXT:", "INT:"})
        EXPECT_EQ(help.out.find(hidden), std::string::npos) << hidden;
}

TEST(CommandLine, PortChoices)
{
    TempFile image(bytes({0xAB}));
    const std::string trace = (image.dir() / "trace").string();
    const std::string dump = (image.dir() / "dump").string();
    const std::string tree = (image.dir() / "parport").string();
    std::filesystem::create_directories(tree + "/parport0");
    // The fake entry gives the port's base address in decimal: 888 is 378 in hex, the address
    // shown in the message about --dump.
    std::ofstream(tree + "/parport0/base-addr") << "888\t1912\n";
    const std::string handshake = "37A 04\n37A 0C\n378 34\n37A 0E\n37A 0C\n378 12\n37A 08\n37A 0C\n378 AB\n37A 0D\n"
                                  "37A 0C\n37A 04\n";
    // `kernelHasPort` selects the folder searched for ports and `openError` is the error that
    // opening a device fails with, 0 meaning that it opens. `args` is added to the common
    // arguments, so the same byte is sent to the same address in each row and one handshake text
    // serves both loads that succeed.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        bool kernelHasPort;
        int openError;
        int status;
        std::string err;
        std::string trace; // what reached the port
        std::string out;
        // clang-format off
    } const cases[] = {
        {"auto takes the kernel's port", {}, true, 0, kExitOk, "", handshake, "Offset = 1234 H  End Of Obj File\n"},
        {"auto falls back", {}, false, 0, kExitOk,
         "eprom-load: no printer port on this machine (none in " + tree + ".none, and no parallel-port hardware in "
         "/nonexistent/sys/bus/pnp or /nonexistent/sys/bus/pci); LPT 1 uses the simulated emulator\n",
         handshake, "Offset = 1234 H  End Of Obj File\n"},
        {"ppdev without a kernel port", {"--port", "ppdev"}, false, 0, kExitFileError,
         "eprom-load: No printer port for LPT 1: none in " + tree + ".none, and no parallel-port hardware in "
         "/nonexistent/sys/bus/pnp or /nonexistent/sys/bus/pci. A port whose driver is not loaded needs: sudo "
         "modprobe parport_pc ppdev; any other device can be named, e.g. --port /dev/parport0.\n",
         "", "Busy\n"},
        {"a port the user may not open", {}, true, EACCES, kExitFileError,
         "eprom-load: Cannot open /dev/parport0: Permission denied. The device belongs to group lp: add your user to "
         "it (sudo usermod -aG lp $USER) and log in again.\n",
         "", "Busy\n"},
        {"a named device", {"--port", "/dev/parport5"}, false, ENOENT, kExitFileError,
         "eprom-load: Cannot open /dev/parport5: No such file or directory. Is the ppdev module loaded (sudo modprobe "
         "ppdev)?\n",
         "", "Busy\n"},
        {"dump of a real port", {"--port", "ppdev", "--dump", dump}, true, 0, kExitUsage,
         "eprom-load: --dump needs the simulated emulator, but the writes go to /dev/parport0 (0x378)\n", "", ""},
    };
    // clang-format on
    for (const auto& c : cases) {
        // A new kernel for each row keeps the recorded calls apart; the check of 12 writes would
        // otherwise count those of earlier rows as well.
        FakeKernel kernel;
        // The folder ending in ".none" is never created, so the search finds no port there.
        kernel.parportRoot = c.kernelHasPort ? tree : tree + ".none";
        kernel.openError = c.openError;
        // Rows that fail early expect an empty trace, and a file left by the row before would be
        // read in its place.
        std::filesystem::remove(trace);
        std::vector<std::string> args = {"--format", "bin", "--offset", "1234 ", "--trace", trace};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(image.path());
        const CliResult r = runCli(args, kernel);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(readFile(trace), c.trace) << c.what;
        // Whatever reached the trace reached the device, one ioctl each.
        EXPECT_EQ(kernel.only("PPW").size(), c.kernelHasPort && c.status == kExitOk ? 12u : 0u) << c.what;
    }
}

// SIGINT, SIGTERM and SIGHUP in the middle of a long load, sent to the real program:
// it stops between two bytes, releases the emulator and exits with 128 plus
// the signal's number.
TEST(CommandLine, SignalsStopTheLoadAndReleaseTheEmulator)
{
    // A full load would take over a minute at this pace, 65536 bytes at about a millisecond each,
    // which leaves ample time for the signal to arrive in the middle.
    TempFile image(std::string(65536, '\x5A'));
    const std::string trace = (image.dir() / "trace").string();
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // The wait below looks at the size of this file. A trace left from the previous signal
        // would make it end at once, before the new process is under way.
        std::filesystem::remove(trace);
        // Slow enough (about a millisecond a byte) never to finish first.
        const pid_t child =
            startLoader({"--format", "bin", "--port", "sim", "--delay", "9999", "--trace", trace, image.path()});
        ASSERT_GE(child, 0);
        // Wait until the load is under way: the trace has its first lines.
        const auto started = [&] {
            // The file may not exist yet, so the size is asked for with an error code instead of
            // an exception; an error simply means not started.
            std::error_code error;
            const auto size = std::filesystem::file_size(trace, error);
            return !error && size >= 4096; // the first buffer of the trace is out
        };
        // Gives up after 2000 waits of 10 ms, about 20 seconds, so a process that never starts
        // writing cannot hang the test; the checks below then report the failure.
        for (int i = 0; i < 2000 && !started(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ::kill(child, signal);
        // For SIGINT, which is 2, the status is 130. The trace is read only after the process has
        // ended, when its last lines have been written out.
        EXPECT_EQ(exitStatusOf(child), 128 + signal);

        std::istringstream lines(readFile(trace));
        std::vector<std::string> writes;
        for (std::string line; std::getline(lines, line);)
            writes.push_back(line);
        // Twelve lines are the opening write, one whole byte and the closing write. This must be a
        // fatal check, since front() and back() need a line to return.
        ASSERT_GE(writes.size(), 12u);
        EXPECT_EQ(writes.front(), "37A 04");
        EXPECT_EQ(writes.back(), "37A 04");      // released
        EXPECT_EQ((writes.size() - 2) % 10, 0u); // whole byte writes only
        // A load that ran to its end would have 655362 lines, so fewer shows that the signal cut
        // it short. Without this check a signal that was noticed only at the end would pass.
        EXPECT_LT(writes.size(), 2u + 65536u * 10u);
    }
}

} // namespace
} // namespace eprom::test
