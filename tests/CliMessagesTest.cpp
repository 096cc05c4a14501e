// What eprom-load says to a user who types as srec_cat, objcopy and
// avrdude taught them: each message names the program or the file and the
// reason, an option is checked before anything is written, and --help fits
// a terminal. The built program runs through the shell, so that a row can
// pipe an image into it.
#include "app/Arguments.h"
#include "loaders/Formats.h"
#include "support/RunCli.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <sstream>
#include <vector>

namespace eprom::test {
namespace {

namespace fs = std::filesystem;

struct ShellResult {
    int status;
    std::string out;
    std::string err;
};

// Runs `command`, with `L` standing for the program, in `dir`, its stdin
// /dev/null unless the command says otherwise.
ShellResult shell(const fs::path& dir, const std::string& command)
{
    const std::string line = "cd '" + dir.string() + "' && L='" EPROM_LOAD_PROGRAM "' && { " + command +
                             "; } <" + "/dev/null >stdout.txt 2>stderr.txt";
    const int status = std::system(line.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(dir / "stdout.txt"), readFile(dir / "stderr.txt")};
}

const std::string kHex = ":020000000102FB\n:00000001FF\n"; // 01 02 at 0000

TEST(CliMessages, WhatTheCommandLineSaysAndRefuses)
{
    struct Case {
        const char* what;
        std::string command;
        int status;
        std::vector<std::string> err;           // pieces stderr must hold
        std::vector<std::string> out;           // pieces stdout must hold; {""}: stdout empty
        std::optional<unsigned> loadedAt = {};  // where the dump d must hold 01 02
        bool refused = false;                   // neither the trace t nor the dump d was written
        bool errWhole = false;                  // stderr is `err`'s one piece, whole
        // clang-format off
    } const cases[] = {
        // An image that does not open: the box, then the program, the file
        // and the system's reason; no "Busy" for a load that never began.
        {"a missing image", "$L --port sim blink.hex", 1,
         {"File Not Found \neprom-load: blink.hex: No such file or directory\n"}, {""}, {}, false, true},
        {"a missing image in JSON", "$L --port sim --report=json blink.hex", 1, {"File Not Found \n"},
         {R"("outcome":"not started")", R"("summary":"blink.hex: No such file or directory")", R"("sent":0)"}},
        {"a missing image for a pair: its reason said once", "$L --port sim --pair blink.hex", 1,
         {"LPT 1: File Not Found \neprom-load: blink.hex: No such file or directory\nLPT 2: File Not Found \n"}, {""},
         {}, false, true},
        // The offset as users write it; anything else refused before a write.
        {"offset 8000", "$L --port sim --dump d --offset 8000 v.hex", 0, {}, {"Offset = 8000H  end of intelhex \n"},
         0x8000},
        {"offset 0x8000", "$L --port sim --dump d --offset 0x8000 v.hex", 0, {}, {"Offset = 8000H  "}, 0x8000},
        {"offset 8000h", "$L --port sim --dump d --offset 8000h v.hex", 0, {}, {"Offset = 8000H  "}, 0x8000},
        {"offset 0X00ff", "$L --port sim --dump d --offset=0X00ff v.hex", 0, {}, {"Offset = 00FFH  "}, 0x00FF},
        {"offset 80, short", "$L --port sim --dump d --offset 80 v.hex", 0, {}, {"Offset = 0080H  "}, 0x0080},
        {"offset as the field holds it", "$L --port sim --dump d --offset 'fffe ' v.hex", 0, {},
         {"Offset = fffe H  "}, 0xFFFE},
        {"offset 80000", "$L --port sim --trace t --dump d --offset 80000 v.hex", 2,
         {"eprom-load: --offset: 80000 is above FFFF"}, {""}, {}, true},
        {"offset 10000", "$L --port sim --trace t --dump d --offset 10000 v.hex", 2, {"10000 is above FFFF"}, {""},
         {}, true},
        {"offset 12345, the field's fifth character", "$L --port sim --trace t --dump d --offset 12345 v.hex", 2,
         {"12345 is above FFFF"}, {""}, {}, true},
        {"offset 8g00", "$L --port sim --trace t --dump d --offset 8g00 v.hex", 2,
         {"--offset: 8g00: 'g' is no hex digit; write the offset as 8000, 0x8000 or 8000h"}, {""}, {}, true},
        {"offset 0x", "$L --port sim --trace t --dump d --offset 0x v.hex", 2, {"0x: 'x' is no hex digit"}, {""}, {},
         true},
        {"offset -8000", "$L --port sim --trace t --dump d --offset -8000 v.hex", 2, {"--offset: -8000: no sign"},
         {""}, {}, true},
        {"offset +8000", "$L --port sim --trace t --dump d --offset=+8000 v.hex", 2, {"+8000: no sign"}, {""}, {},
         true},
        {"an empty offset", "$L --port sim --trace t --dump d --offset '' v.hex", 2,
         {"--offset: an empty value is not allowed"}, {""}, {}, true},
        // Parts as their datasheets print them.
        {"a 27C256", "$L --port sim --size 27C256 --offset 8000 v.hex", 3, {"beyond the 32K part (27C256)"},
         {"end of intelhex"}},
        {"a 27SF512", "$L --port sim --size 27SF512 --offset 8000 v.hex", 0, {}, {"end of intelhex"}},
        {"an AT28C64B in small letters", "$L --port sim --size at28c64b --offset 2000 v.hex", 3,
         {"beyond the 8K part (AT28C64B)"}, {"end of intelhex"}},
        {"no such part", "$L --port sim --trace t --dump d --size 27C257 v.hex", 2, {"--size: must be"}, {""}, {},
         true},
        // Format names as objcopy writes them.
        {"--format binary", "printf '\\001\\002' > b.rom && $L --port sim --format binary --dump d --offset 0x10 b.rom",
         0, {}, {"Offset = 0010H  End Of Obj File\n"}, 0x0010},
        {"no such format", "$L --port sim --format hex --trace t --dump d v.hex", 2, {"--format: must be auto, ihex"},
         {""}, {}, true},
        // An ELF image's sections by hand, and what has none.
        {"--section with another format", "$L --port sim --format ihex --section .text --trace t --dump d v.hex", 2,
         {"eprom-load: --section chooses among an ELF image's sections: it goes with --format elf or auto"}, {""}, {},
         true},
        {"an empty section name", "$L --port sim --remove-section .data, --trace t --dump d v.hex", 2,
         {"--remove-section: must be section names"}, {""}, {}, true},
        // A misspelt option: the one meant.
        {"--prot", "$L --prot sim --trace t --dump d v.hex", 2,
         {"eprom-load: unknown option --prot; did you mean --port?\n"}, {""}, {}, true},
        {"--lane-adress", "$L --port sim --lane-adress halved --trace t --dump d v.hex", 2,
         {"did you mean --lane-address?"}, {""}, {}, true},
        {"-watch, one dash short", "$L --port sim -watch --trace t --dump d v.hex", 2, {"did you mean --watch?"},
         {""}, {}, true},
        {"--rep=json, cut short", "$L --port sim --rep=json --trace t --dump d v.hex", 2,
         {"did you mean --report?"}, {""}, {}, true},
        {"nothing near", "$L --port sim --bogus --trace t --dump d v.hex", 2, {"goes after --"}, {""}, {}, true},
        {"a flag with a value", "$L --port sim --watch=0 --trace t --dump d v.hex", 2,
         {"eprom-load: --watch=0: --watch takes no value"}, {""}, {}, true},
        {"an option without its value", "$L --port sim --trace t --dump d v.hex --lane", 2,
         {"eprom-load: --lane needs a value: all|even|odd"}, {""}, {}, true},
        {"an option twice", "$L --port sim --trace t --dump d --offset 8000 --offset 9000 v.hex", 2,
         {"eprom-load: --offset is given more than once"}, {""}, {}, true},
        {"no image", "$L --port sim --trace t --dump d", 2,
         {"eprom-load: IMAGE is required: eprom-load [OPTIONS] IMAGE, or - for standard input"}, {""}, {}, true},
        {"--port 2", "$L --port 2 --trace t --dump d v.hex", 2, {"--port: the printer port LPT 2 is --lpt 2"}, {""},
         {}, true},
        {"--port lpt1", "$L --port lpt1 --trace t --dump d v.hex", 2, {"LPT 1 is --lpt 1"}, {""}, {}, true},
        // - is standard input.
        {"an image piped in", "cat v.hex | $L --port sim --dump d -", 0, {}, {"Offset = 0000 H  end of intelhex \n"},
         0x0000},
        {"an image on stdin, its format given", "$L --port sim --format ihex --dump d --offset 10 - < v.hex", 0, {""},
         {"end of intelhex"}, 0x0010},
        {"binary on stdin", "printf '\\001\\002' | $L --port sim --format bin --dump d -", 0, {""},
         {"End Of Obj File"}, 0x0000},
        {"a device on stdin, and a file named - beside it", "cp v.hex ./- && $L --port sim --dump d - < /dev/zero", 1,
         {"eprom-load: -: standard input cannot be read: it is a device, not an image file"}, {""}},
        {"a device on stdin in JSON", "$L --port sim --report=json - < /dev/zero", 1, {"standard input cannot be read"},
         {R"("outcome":"not started","summary":"-: standard input cannot be read: it is a device, not an image file")"}},
        {"a file named -", "cp v.hex ./- && $L --port sim --dump d ./-", 0, {}, {"end of intelhex"}, 0x0000},
        {"--watch -", "cat v.hex | $L --port sim --watch --trace t --dump d -", 2,
         {"eprom-load: --watch -: standard input is read once"}, {""}, {}, true},
        // A terminal on standard input is no image; script(1) gives it one,
        // and shows what the program says on its own stdout.
        {"- at a terminal", "script -qec \"$L --port sim --trace t --dump d -\" /dev/null", 2, {},
         {"eprom-load: -: standard input is a terminal"}, {}, true},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFile image(kHex, "v.hex");
        const ShellResult r = shell(image.dir(), c.command);
        EXPECT_EQ(r.status, c.status);
        for (const std::string& piece : c.err)
            EXPECT_NE(r.err.find(piece), std::string::npos) << r.err;
        if (c.errWhole) {
            EXPECT_EQ(r.err, c.err.front());
        }
        for (const std::string& piece : c.out) {
            if (piece.empty())
                EXPECT_EQ(r.out, "");
            else
                EXPECT_NE(r.out.find(piece), std::string::npos) << r.out;
        }
        EXPECT_EQ(r.out.find("Busy"), std::string::npos) << r.out;
        if (c.loadedAt) {
            const std::string dump = readFile(image.dir() / "d");
            ASSERT_EQ(dump.size(), 65536u);
            EXPECT_EQ(dump.substr(*c.loadedAt, 2), "\x01\x02");
            EXPECT_EQ(std::count(dump.begin(), dump.end(), '\xFF'), 65536 - 2);
        }
        if (c.refused) {
            EXPECT_FALSE(fs::exists(image.dir() / "t")) << "the trace was opened";
            EXPECT_FALSE(fs::exists(image.dir() / "d")) << "the dump was written";
            EXPECT_NE((r.err + r.out).find("Run with --help for more information."), std::string::npos) << r.err;
        }
    }
}

// Every format's --format name and its other tools' name (objcopy's
// "binary") choose it.
TEST(CliMessages, EveryFormatByEachOfItsNames)
{
    for (const FormatRow& row : formatRows())
        for (const std::string_view name : {row.option, row.alias}) {
            if (name.empty())
                continue;
            const std::string format(name);
            const char* argv[] = {"eprom-load", "--format", format.c_str(), "rom"};
            Arguments args;
            std::FILE* out = std::tmpfile();
            std::FILE* err = std::tmpfile();
            EXPECT_EQ(parseArguments(4, argv, args, out, err), std::nullopt) << name << ": " << drain(err);
            drain(out);
            EXPECT_EQ(args.format, row.format) << name;
            EXPECT_EQ(args.settings.format, row.format) << name;
        }
}

// --help as a terminal shows it: no line past 80 columns, the options in
// four sections in their order, each option in the one it belongs to, the
// optional values as they are typed, examples and the exit statuses.
TEST(CliMessages, HelpFitsATerminalAndIsGrouped)
{
    const CliResult help = runCli({"--help"});
    ASSERT_EQ(help.status, kExitOk);
    std::istringstream lines(help.out);
    std::vector<std::string> sections;
    std::string section;
    std::vector<std::pair<std::string, std::string>> options; // (section, option)
    for (std::string line; std::getline(lines, line);) {
        std::size_t columns = 0;
        for (const char c : line)
            columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
        EXPECT_LE(columns, 80u) << line;
        EXPECT_EQ(line.find('\t'), std::string::npos) << line;
        if (!line.empty() && line.back() == ':' && line.front() != ' ') {
            section = line.substr(0, line.size() - 1);
            sections.push_back(section);
        } else if (line.starts_with("  --")) {
            options.emplace_back(section, line.substr(2, line.find(' ', 2) - 2));
        }
    }
    EXPECT_EQ(sections,
              (std::vector<std::string>{"Image", "Where it goes", "The loop", "Output", "Examples", "Exit status"}));
    for (const auto& [option, belongs] : std::vector<std::pair<std::string, std::string>>{
             {"--format", "Image"},
             {"--size", "Image"},
             {"--fill[=XX]", "Image"},
             {"--offset", "Where it goes"},
             {"--lane", "Where it goes"},
             {"--pair[=1,2|2,1]", "Where it goes"},
             {"--port", "Where it goes"},
             {"--lpt", "Where it goes"},
             {"--watch", "The loop"},
             {"--settle", "The loop"},
             {"--poll[=MS]", "The loop"},
             {"--report[=json]", "Output"},
             {"--dump", "Output"},
             {"--trace", "Output"},
         }) {
        const auto found = std::find_if(options.begin(), options.end(),
                                        [&, o = option](const auto& entry) { return entry.second == o; });
        ASSERT_NE(found, options.end()) << option;
        EXPECT_EQ(found->first, belongs) << option;
    }
    // Every format of the table, by its names, and among what IMAGE may be.
    std::string about = help.out.substr(0, help.out.find("\nImage:"));
    std::replace(about.begin(), about.end(), '\n', ' ');
    for (const FormatRow& row : formatRows()) {
        EXPECT_NE(about.find(std::string(row.name)), std::string::npos) << row.name;
        EXPECT_NE(help.out.find("|" + std::string(row.option)), std::string::npos) << row.option;
        EXPECT_NE(help.out.find(std::string(row.alias.empty() ? row.option : row.alias) + ": " + std::string(row.name)),
                  std::string::npos)
            << row.option;
    }
    for (const char* shown : {"  eprom-load --offset 0x8000 ", "| eprom-load -\n", "\n  0 ", "\n  1 ",
                              "\n  2 ", "\n  3 ", "130", "141"})
        EXPECT_NE(help.out.find(shown), std::string::npos) << shown;
}

} // namespace
} // namespace eprom::test
