// The table of formats (loaders/Formats.h) against what is kept beside it
// (the completion script, the man pages), and what every row must do:
// load through the Emulate command in every lane, and be kept from being
// overwritten by an output.
#include "app/OutputFiles.h"
#include "control/DownloadControl.h"
#include "link/SimulatedEmulator.h"
#include "loaders/FormatGuess.h"
#include "loaders/Formats.h"
#include "support/FormatSamples.h"
#include "support/RunCli.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace eprom::test {
namespace {

std::string sourceFile(const std::string& path)
{
    std::ifstream in(std::string(EPROM_SOURCE_DIR) + "/" + path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// "auto ihex srec bin elf": --format's words as the table has them (an
// alias is taken, not offered).
std::vector<std::string> formatWords()
{
    std::vector<std::string> words{"auto"};
    for (const FormatRow& row : formatRows())
        words.emplace_back(row.option);
    return words;
}

std::vector<std::string> split(const std::string& text, const std::regex& word)
{
    std::vector<std::string> words;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), word); it != std::sregex_iterator(); ++it)
        words.push_back((*it)[1]);
    return words;
}

TEST(FormatTable, CompletionAndManPageListEveryFormat)
{
    const std::string completion = sourceFile("desktop/eprom-load.bash-completion");
    std::smatch choices;
    ASSERT_TRUE(std::regex_search(completion, choices, std::regex(R"(--format\) choices="([^"]*)\")")));
    EXPECT_EQ(split(choices[1], std::regex(R"((\S+))")), formatWords()) << "desktop/eprom-load.bash-completion";

    const std::string page = sourceFile("desktop/eprom-load.1");
    std::smatch synopsis;
    ASSERT_TRUE(std::regex_search(page, synopsis, std::regex(R"(\.BR \\-\\-format " " (\S+))")));
    EXPECT_EQ(split(synopsis[1], std::regex(R"(\\fI([^\\]+)\\fR)")), formatWords()) << "desktop/eprom-load.1";
    // auto's rule names every ending of every format.
    for (const FormatRow& row : formatRows()) {
        for (const std::string_view ending : row.endings) {
            if (ending.empty())
                continue;
            const std::regex word("[ \n\"]\\" + std::string(ending) + "[ \n\",]");
            EXPECT_TRUE(std::regex_search(page, word)) << ending << " is not in desktop/eprom-load.1";
        }
    }
}

// Each name and each ending leads to its own row: two rows that claimed one
// would leave the second unreachable, in silence.
TEST(FormatTable, NamesAndEndingsAreEachOnesOwn)
{
    for (const FormatRow& row : formatRows()) {
        SCOPED_TRACE(std::string(row.option));
        EXPECT_EQ(formatNamed(row.option), row.format);
        if (!row.alias.empty()) {
            EXPECT_EQ(formatNamed(row.alias), row.format);
        }
        for (const std::string_view ending : row.endings) {
            if (!ending.empty()) {
                EXPECT_EQ(formatOfName("rom" + std::string(ending)), row.format) << ending;
            }
        }
    }
    EXPECT_EQ(formatNamed("auto"), std::nullopt);
}

// Every format through the Emulate command on the simulated emulator, in
// every lane: the run completes with its row's summary, and all bytes land
// where the sample puts them.
TEST(FormatTable, EveryFormatLoadsInEveryLane)
{
    for (const FormatRow& row : formatRows()) {
        SCOPED_TRACE(std::string(row.option));
        const FormatSample sample = formatSample(row.format);
        ASSERT_FALSE(sample.image.empty()) << "no sample for the format in tests/support/FormatSamples.h";
        TempFile image(sample.image);
        for (const ByteLane lane : {ByteLane::AllBytes, ByteLane::EvenBytes, ByteLane::OddBytes}) {
            RecordingHost host;
            LinkState state;
            SimulatedEmulator sim{0x378};
            EmulatorLink link{sim, state};
            DownloadControl control{host, link, state};
            host.buttons = makeSetup(row.format, lane, 1, std::nullopt, "0000 ", "");
            host.file = image.path();
            control.FormActivate();
            EXPECT_EQ(control.ButemulatClick(), RunEnd::Completed);
            EXPECT_EQ(host.status, "Offset = 0000 H  " + std::string(row.textsOf(lane).endText));
            EXPECT_TRUE(host.boxes.empty() && host.errors.empty());
            if (lane != ByteLane::AllBytes)
                continue;
            for (std::size_t i = 0; i < sample.bytes.size(); ++i)
                EXPECT_EQ(sim.memory()[sample.at + i], static_cast<std::uint8_t>(sample.bytes[i])) << i;
        }
    }
}

// The command line on every format's sample: --format names it (and its
// alias too), JSON reports it by its option, and --format auto tells it by
// content where its row says it can, else by the name's ending.
TEST(FormatTable, CommandLineNamesAndTellsEveryFormat)
{
    for (const FormatRow& row : formatRows()) {
        SCOPED_TRACE(std::string(row.option));
        const std::string ending = row.endings[0].empty() ? "" : std::string(row.endings[0]);
        TempFile image(formatSample(row.format).image, "rom" + ending);
        std::vector<std::vector<std::string>> given{{"--format", std::string(row.option)}};
        if (!row.alias.empty())
            given.push_back({"--format", std::string(row.alias)});
        // By content under a name that says nothing, unless only a name tells.
        TempFile unnamed(formatSample(row.format).image, "rom");
        given.push_back({});
        for (std::vector<std::string> args : given) {
            const bool told = !args.empty() || row.recognised == Recognised::ByName;
            args.insert(args.end(), {"--port", "sim", "--report=json", told ? image.path() : unnamed.path()});
            const CliResult r = runCli(args);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_NE(r.out.find(",\"format\":\"" + std::string(row.option) + "\""), std::string::npos) << r.out;
        }
    }
}

// What --dump and --trace may replace: never an image that the table tells
// by its content (a dump may replace a binary file: a dump is one); a trace
// only a trace of ours or an empty file.
TEST(OutputGuards, EveryFormatAndWhatIsNone)
{
    struct Case {
        std::string what;
        std::string contents;
        bool dumpMayReplace;
        bool traceMayReplace;
    };
    std::vector<Case> cases;
    for (const FormatRow& row : formatRows()) {
        const bool told = row.recognised != Recognised::ByName;
        cases.push_back({std::string(row.name) + " image", formatSample(row.format).image, !told, false});
    }
    cases.push_back({"an old trace", "37A 04\n37A 0C\n378 00\n", true, true});
    cases.push_back({"an old trace with CR LF", "37A 04\r\n37A 0C\r\n", true, true});
    cases.push_back({"an empty file", "", true, true});
    cases.push_back({"a dump", std::string(65536, '\xFF'), true, false});
    cases.push_back({"text that is neither", "notes about the last load\n", true, false});
    cases.push_back({"a Verilog memory file", "@0000\nA0 A1 A2\n", true, false});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFile file(c.contents);
        const auto clash = [&](const char* option) { return outputClash("", {{option, file.path()}}); };
        EXPECT_EQ(!clash("--dump").has_value(), c.dumpMayReplace) << clash("--dump").value_or("");
        EXPECT_EQ(!clash("--trace").has_value(), c.traceMayReplace) << clash("--trace").value_or("");
        if (const std::optional<FileFormat> format = formatOfMagic(c.contents)) {
            EXPECT_NE(clash("--dump").value_or("").find(" holds " + std::string(formatRow(*format).heldAs) + " image"),
                      std::string::npos);
        }
    }
}

} // namespace
} // namespace eprom::test
