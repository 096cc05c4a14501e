#include "app/Arguments.h"

#include "app/ExitStatus.h"
#include "app/HelpText.h"
#include "app/OutputFiles.h"
#include "control/FileWatcher.h"
#include "link/PortBackends.h"
#include "loaders/Formats.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <span>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace eprom {

namespace {

constexpr std::array<std::pair<std::string_view, ByteLane>, 3> kLanes{
    {{"all", ByteLane::AllBytes}, {"even", ByteLane::EvenBytes}, {"odd", ByteLane::OddBytes}}};
constexpr std::array<std::pair<std::string_view, int>, 2> kLpts{{{"1", 1}, {"2", 2}}};
constexpr std::array<std::pair<std::string_view, LaneAddress>, 2> kLaneAddresses{
    {{"record", LaneAddress::Record}, {"halved", LaneAddress::Halved}}};
constexpr std::array<std::pair<std::string_view, Arguments::Report>, 2> kReports{
    {{"text", Arguments::Report::Text}, {"json", Arguments::Report::Json}}};
constexpr std::array<std::pair<std::string_view, std::array<int, 2>>, 2> kPairs{
    {{"1,2", std::array<int, 2>{1, 2}}, {"2,1", std::array<int, 2>{2, 1}}}};

template <class Table>
auto lookUp(const Table& table, std::string_view name)
{
    const auto row = std::find_if(table.begin(), table.end(), [&](const auto& r) { return r.first == name; });
    return row->second; // checked by checkChoice before
}

// Accepts exactly the names of a table: no numeric aliases, no abbreviations.
template <const auto& table>
std::string checkChoice(const std::string& text)
{
    std::string names;
    for (const auto& [name, value] : table) {
        if (name == text)
            return {};
        names += (names.empty() ? "" : ", ") + std::string(name);
    }
    return "must be one of " + names;
}

// An empty value is refused rather than taken for a default.
std::string checkNonEmpty(const std::string& text)
{
    return text.empty() ? "an empty value is not allowed" : "";
}

std::string checkDelay(const std::string& delay)
{
    if (delay == "default")
        return {};
    const bool digits =
        !delay.empty() && delay.size() <= 4 && delay.find_first_not_of("0123456789") == std::string::npos;
    return digits ? std::string{} : "must be 'default' or 1 to 4 decimal digits (0..9999)";
}

// --format's names: auto (none: each load decides, AutoFormat.h), and each
// row's of the table of formats (loaders/Formats.h), its alias too.
std::string checkFormat(const std::string& text)
{
    return text == "auto" || formatNamed(text) ? std::string{} : "must be auto, " + formatChoices(", ", " or ");
}

std::string formatForm()
{
    return " auto|" + formatChoices("|", "|");
}

// A line for auto, and one for each row: its names, what it is, and how
// auto tells it.
std::string formatHelp()
{
    std::string byMagic;
    std::string byRecord;
    for (const FormatRow& row : formatRows()) {
        std::string& list = row.recognised == Recognised::ByMagic ? byMagic : byRecord;
        if (row.recognised != Recognised::ByName)
            list += (list.empty() ? "" : " or ") + std::string(row.name);
    }
    std::string help = "auto: " + byMagic + " by its magic, " + byRecord +
                       " by the first record in the file, else by the name's ending; a pipe by its content only\n";
    for (const FormatRow& row : formatRows()) {
        help += std::string(row.option) + (row.alias.empty() ? "" : ", " + std::string(row.alias)) + ": " +
                std::string(row.name);
        std::string endings;
        for (const std::string_view ending : row.endings)
            if (!ending.empty())
                endings += (endings.empty() ? "" : " ") + std::string(ending);
        help += row.recognised == Recognised::ByMagic ? " (by its magic, whatever its name)\n" : " (" + endings + ")\n";
    }
    help.pop_back();
    return help;
}

std::string checkSettle(const std::string& text)
{
    const bool digits = !text.empty() && text.size() <= 5 && text.find_first_not_of("0123456789") == std::string::npos;
    return digits && std::stoi(text) <= 60000 ? std::string{} : "must be 0 to 60000 milliseconds";
}

std::string checkSize(const std::string& text)
{
    return parsePartSize(text) ? std::string{} : "must be " + partSizeChoices();
}

constexpr std::string_view kHexDigits = "0123456789ABCDEFabcdef";

// The offset as the offset field holds it: four hex digits, and the blank
// the field's default ends in ("0000 "). Kept as it stands, for the end
// summary shows the field's text.
bool isFieldText(std::string_view text)
{
    return (text.size() == 4 || (text.size() == 5 && text[4] == ' ')) &&
           text.substr(0, 4).find_first_not_of(kHexDigits) == std::string_view::npos;
}

// The hex digits of an offset as srec_cat, objcopy and assemblers write one:
// 8000, 0x8000 or 8000h.
std::string_view offsetDigits(std::string_view text)
{
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        return text.substr(2);
    if (text.size() > 1 && (text.back() == 'h' || text.back() == 'H'))
        return text.substr(0, text.size() - 1);
    return text;
}

// The whole UTF-8 character of `text` at `at`, for a message.
std::string character(std::string_view text, std::size_t at)
{
    std::size_t end = at + 1;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        ++end;
    return std::string(text.substr(at, end - at));
}

std::string checkOffset(const std::string& text)
{
    if (text.empty())
        return "an empty value is not allowed";
    if (isFieldText(text))
        return {};
    if (text[0] == '-' || text[0] == '+')
        return text + ": no sign; the offset is added to every address modulo 10000h, so give 0000 to FFFF";
    const std::string_view digits = offsetDigits(text);
    if (const std::size_t bad = digits.find_first_not_of(kHexDigits); bad != std::string_view::npos || digits.empty())
        return text + (digits.empty() ? ": no hex digits" : ": '" + character(digits, bad) + "' is no hex digit") +
               "; write the offset as 8000, 0x8000 or 8000h";
    const std::size_t first = std::min(digits.find_first_not_of('0'), digits.size());
    if (digits.size() - first > 4)
        return text + " is above FFFF: the emulator's addresses are 16 bits, 0000 to FFFF";
    return {};
}

// The offset field's text for a checked offset: as given when it is the
// field's own form, else its four hex digits in capitals ("0x8000": "8000").
std::string offsetFieldText(std::string_view text)
{
    if (isFieldText(text))
        return std::string(text);
    char field[8];
    std::snprintf(field, sizeof field, "%04lX", std::stoul(std::string(offsetDigits(text)), nullptr, 16));
    return field;
}

std::string checkPortText(const std::string& text)
{
    return PortBackends::isChoice(text) ? std::string{}
                                        : "must be auto, sim, ppdev, raw, a device path, or two for LPT 1 and LPT 2 "
                                          "(/dev/parport0,/dev/parport1)";
}

// eprom-load's --port: a printer port's number ("2", "lpt2") belongs to
// --lpt.
std::string checkLoadPort(const std::string& text)
{
    std::string number = text;
    if (number.size() == 4 && (number.starts_with("lpt") || number.starts_with("LPT")))
        number.erase(0, 3);
    if (number == "1" || number == "2")
        return "the printer port LPT " + number + " is --lpt " + number +
               "; --port chooses what takes the writes: auto, sim, ppdev, raw or a device such as /dev/parport0";
    return checkPortText(text);
}

bool isFillValue(const std::string& text)
{
    return text.size() == 2 && text.find_first_not_of(kHexDigits) == std::string::npos;
}

// "NAME[,NAME...]": section names, none of them empty.
std::vector<std::string> sectionNames(const std::string& text)
{
    std::vector<std::string> names;
    std::size_t from = 0;
    for (std::size_t comma = text.find(','); comma != std::string::npos; comma = text.find(',', from)) {
        names.push_back(text.substr(from, comma - from));
        from = comma + 1;
    }
    if (!text.empty())
        names.push_back(text.substr(from));
    return names;
}

std::string checkSectionNames(const std::string& text)
{
    const std::vector<std::string> names = sectionNames(text);
    const bool empty = names.empty() || std::any_of(names.begin(), names.end(), [](const std::string& name) {
                           return name.empty();
                       });
    return empty ? "must be section names, several with commas between them (--section .text,.data)" : "";
}

std::string checkFill(const std::string& text)
{
    return isFillValue(text) ? std::string{} : "must be two hex digits, e.g. --fill=FF or --fill=00";
}

bool isPollValue(const std::string& text)
{
    const bool digits = !text.empty() && text.size() <= 5 && text.find_first_not_of("0123456789") == std::string::npos;
    return digits && std::stoi(text) >= 10 && std::stoi(text) <= 60000;
}

std::string checkPoll(const std::string& text)
{
    return isPollValue(text) ? std::string{} : "must be 10 to 60000 milliseconds";
}

bool isReportValue(const std::string& text)
{
    return std::any_of(kReports.begin(), kReports.end(), [&](const auto& row) { return row.first == text; });
}

// The options whose value goes only joined to them, each with the test of
// its values.
constexpr std::array<std::pair<std::string_view, bool (*)(const std::string&)>, 3> kJoinedOnly{
    {{"--fill", isFillValue}, {"--poll", isPollValue}, {"--report", isReportValue}}};

// The options' texts as given; the defaults are those of the run.
struct Raw {
    std::string format = "auto";
    std::string lane = "all";
    std::string offset = "0000 ";
    std::string delay = "default";
    std::string lpt = "1";
    std::string port = "auto";
    std::string dump;
    std::string trace;
    std::string settle = std::to_string(SettleRule::kDefaultSettle.count());
    std::string pair;
    std::string laneAddress = "record";
    std::string report;
    std::string size = "64K";
    std::string fill;
    std::string poll;
    std::string sections;
    std::string removedSections;
};

// The --help's sections, in their order.
enum class Group { Image, Where, Loop, Output };
constexpr std::array<std::string_view, 4> kGroupTitles{"Image", "Where it goes", "The loop", "Output"};

std::string portHelp()
{
    return PortBackends::choicesHelp();
}

// The settle rule's times (control/SettleRule.h).
std::string settleHelp()
{
    return "Load once the image has been still this long while it is written (default " +
           std::to_string(SettleRule::kDefaultSettle.count()) +
           "); a file closed after writing loads at once when no writer has it and it ends in its end record, else "
           "after " +
           std::to_string(SettleRule::kClosedQuiet.count()) + " ms; one renamed into place at once";
}

// One option of eprom-load: its name, its value as typed after it ("[=json]"
// for one joined to it, empty for a flag), its --help, and where its value
// goes. The parser, --help and the nearest name of a misspelt one all come
// from here.
struct OptionRow {
    std::string_view name;
    std::string_view value;
    Group group;
    std::string_view help;
    std::string Raw::*text = nullptr;  // an option's value; null: a flag
    bool Arguments::*flag = nullptr;   // a flag's
    std::string (*check)(const std::string&) = nullptr;
    std::string (*more)() = nullptr; // help lines from elsewhere, one per choice
    std::string (*form)() = nullptr; // the value's form from elsewhere, for one left empty
    std::string (*describe)() = nullptr; // the help from elsewhere, for one left empty
};

// clang-format off
const OptionRow kOptions[] = {
    {"--format", "", Group::Image, "The image's format (default auto):", &Raw::format, nullptr, checkFormat,
     formatHelp, formatForm},
    {"--ignore-checksums", "", Group::Image,
     "Load records with a bad or missing checksum in silence (they load either way; without this each is said "
     "and the status is 3)",
     nullptr, &Arguments::ignoreChecksums},
    {"--section", " NAME[,NAME]", Group::Image,
     "Of an ELF image, load these sections alone, wherever they lie (objcopy's -j)",
     &Raw::sections, nullptr, checkSectionNames},
    {"--remove-section", " NAME[,NAME]", Group::Image,
     "Of an ELF image, leave these sections out (objcopy's -R); without it the AVR's .eeprom, .fuse, .lock and "
     ".signature, and whatever lies outside the 64 KiB of the program's code, are left out and said",
     &Raw::removedSections, nullptr, checkSectionNames},
    {"--size", " SIZE|PART", Group::Image,
     "The part the emulator stands for: 2K ... 64K or its name as datasheets print it (2716, 27C256, 27SF512, "
     "28C64, 62256); bytes at or above its size are said, and --report and --fill count it (default 64K)",
     &Raw::size, nullptr, checkSize},
    {"--fill", "[=XX]", Group::Image,
     "After each load's image, write XX (default FF) to every address of the part that the image does not, as a "
     "programmed part holds it; --report's sums are then the emulator's",
     &Raw::fill, nullptr, checkFill},
    {"--offset", " HEX", Group::Where,
     "Added to every address, modulo 10000h: 0000 to FFFF, as 8000, 0x8000 or 8000h (default 0000)",
     &Raw::offset, nullptr, checkOffset},
    {"--lane", " all|even|odd", Group::Where,
     "All bytes, or the even or odd ones (default all); the parity is that of offset + address, so an odd offset "
     "takes the other half",
     &Raw::lane, nullptr, checkChoice<kLanes>},
    {"--lane-address", " record|halved", Group::Where,
     "Where a split lane puts a text image's bytes: record, from each record's own address (word-addressed "
     "files; the default), or halved, the full file address / 2 modulo 64 KiB, as a ROM pair's address lines "
     "take it (byte-addressed files linked anywhere)",
     &Raw::laneAddress, nullptr, checkChoice<kLaneAddresses>},
    {"--pair", "[=1,2|2,1]", Group::Where,
     "Both lanes of a 16-bit board: the even bytes into the emulator on LPT 1, the odd ones into LPT 2 (2,1: the "
     "other way round); the offset moves the bytes, never swaps the lanes",
     &Raw::pair, nullptr, checkChoice<kPairs>},
    {"--lpt", " 1|2", Group::Where, "The printer port: 1 (0x378) or 2 (0x278) (default 1)",
     &Raw::lpt, nullptr, checkChoice<kLpts>},
    {"--port", " auto|sim|ppdev|raw|DEVICE[,DEVICE]", Group::Where, "What takes the port writes (default auto):",
     &Raw::port, nullptr, checkLoadPort, portHelp},
    {"--delay", " N|default", Group::Where, "Delay units per handshake step, 0 to 9999, or default (1)",
     &Raw::delay, nullptr, checkDelay},
    {"--list-ports", "", Group::Where,
     "List the printer ports (device, address, modes, holder, whether you may open it), parallel-port hardware "
     "without a driver, and what LPT 1 and LPT 2 are; load nothing",
     nullptr, &Arguments::listPorts},
    {"--watch", "", Group::Loop,
     "Load, then again each time the image changes, until Ctrl-C; from the second load on only the bytes that "
     "changed",
     nullptr, &Arguments::watch},
    {"--settle", " MS", Group::Loop, "", &Raw::settle, nullptr, checkSettle, nullptr, nullptr, settleHelp},
    {"--full", "", Group::Loop, "Always load every byte", nullptr, &Arguments::full},
    {"--poll", "[=MS]", Group::Loop,
     "Also look at the image every MS ms (default 1000), for a shared folder whose changes are not reported "
     "(done by itself on NFS, SMB, sshfs and other FUSE mounts, 9p, virtiofs, vboxsf)",
     &Raw::poll, nullptr, checkPoll},
    {"--report", "[=json]", Group::Output,
     "After each load: the address ranges written, the byte count, the 16-bit sum and the CRC-32 of the part "
     "(unwritten bytes FF); =json: one JSON object per emulator, with the load's outcome and messages",
     &Raw::report, nullptr, checkChoice<kReports>},
    {"--dump", " FILE", Group::Output,
     "After a load that ran to its end, write the simulated emulator's 65,536 bytes to FILE (unwritten bytes FF)",
     &Raw::dump, nullptr, checkNonEmpty},
    {"--trace", " FILE", Group::Output,
     "Write every port write to FILE, one a line (\"37A 0C\"); - for stdout, and the status line goes to stderr",
     &Raw::trace, nullptr, checkNonEmpty},
};
// clang-format on

constexpr std::string_view kHelpFlags[] = {"--help", "--version"};

std::string_view kUsage =
    "Usage: eprom-load [OPTIONS] IMAGE\n"
    "       eprom-load --list-ports [--port PORT]\n\n";
// What the program does, and what IMAGE may be: every format of the table.
std::string aboutText()
{
    std::string formats;
    const std::span<const FormatRow> rows = formatRows();
    for (std::size_t i = 0; i < rows.size(); ++i)
        formats += std::string(i == 0 ? std::string(rows[i].article) + " " : i + 1 < rows.size() ? ", " : " or ") +
                   std::string(rows[i].name);
    return "Download a ROM image into an EPROM emulator on a PC printer port, or into a simulated one where the "
           "machine has none. IMAGE is " +
           formats +
           " file, or - for standard input; a file name that starts with - goes after -- or as ./NAME.";
}

// clang-format off
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kExamples{{
    {"eprom-load fw.hex", "fw.hex into the emulator on LPT 1"},
    {"eprom-load --offset 0x8000 boot.bin", "a binary image from 8000 on"},
    {"eprom-load --pair --size 27C256 fw.elf", "even bytes to LPT 1, odd ones to LPT 2"},
    {"eprom-load --watch --report fw.s19", "again after every build, with its sums"},
    {"objcopy -O ihex fw.elf /dev/stdout | eprom-load -", "the image from standard input"},
    {"eprom-load --port sim --dump mem.bin fw.hex", "no emulator: the 64 KiB into mem.bin"},
}};
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kStatuses{{
    {"0", "loaded, nothing said"},
    {"1", "the image, a port or an output could not be opened, read or written, or the load did not end"},
    {"2", "a usage error (an option, or an image whose format cannot be told): nothing was sent"},
    {"3", "loaded to the end, and something was said (a bad checksum, a byte beyond the part, two bytes for one "
          "address)"},
    {"129 130 143", "stopped by SIGHUP, SIGINT, SIGTERM; the emulator released"},
    {"141", "stdout or stderr was a pipe that closed"},
}};
// clang-format on

std::string helpText()
{
    std::string text = std::string(kUsage) + wrapped(aboutText(), 0);
    for (std::size_t group = 0; group < kGroupTitles.size(); ++group) {
        text += "\n" + std::string(kGroupTitles[group]) + ":\n";
        for (const OptionRow& row : kOptions) {
            if (static_cast<std::size_t>(row.group) != group)
                continue;
            text += helpEntry(std::string(row.name) + (row.form ? row.form() : std::string(row.value)),
                              row.describe ? row.describe() : std::string(row.help));
            if (row.more)
                text += wrapped(row.more(), kHelpColumn + 2, true, 2);
        }
    }
    text += helpEntry("--help, -h", "Print this help and exit");
    text += helpEntry("--version", "Print the version and exit");
    text += "\nExamples:\n";
    for (const auto& [command, what] : kExamples)
        text += helpEntry(command, what);
    text += "\nExit status:\n";
    for (const auto& [status, what] : kStatuses)
        text += helpEntry(status, what);
    return text;
}

// Every long option's name, for the nearest to a misspelt one.
std::vector<std::string_view> optionNames()
{
    std::vector<std::string_view> names(std::begin(kHelpFlags), std::end(kHelpFlags));
    for (const OptionRow& row : kOptions)
        names.push_back(row.name);
    return names;
}

// Digits, a comma, digits: what a lone --pair takes as its value.
bool twoNumbers(std::string_view word)
{
    const std::size_t comma = word.find(',');
    const auto digits = [](std::string_view part) {
        return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
    };
    return comma != std::string_view::npos && digits(word.substr(0, comma)) && digits(word.substr(comma + 1));
}

// --pair and --report take their value only when it is joined to them
// (--pair=2,1, --report=json) or, for --pair, is one of its two choices:
// a lone --pair must not swallow the image's name.
std::vector<std::string> joinOptionalValues(int argc, const char* const* argv)
{
    std::vector<std::string> words;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--")
            options = false;
        if (options && word == "--pair") {
            // "1,2", "2,1", or a pair of ports that the check will refuse.
            const bool next = i + 1 < argc && twoNumbers(argv[i + 1]);
            words.push_back("--pair=" + (next ? std::string(argv[++i]) : std::string("1,2")));
        } else if (options && word == "--report") {
            words.push_back("--report=text");
        } else if (options && word == "--poll") {
            words.push_back("--poll=" + std::to_string(FileWatcher::kDefaultPoll.count()));
        } else {
            words.push_back(word);
        }
    }
    return words;
}

} // namespace

void addPortOption(CLI::App& app, std::string& port)
{
    app.add_option("--port", port, "Back-end (default auto), one of\n" + PortBackends::choicesHelp())
        ->type_name("auto|sim|ppdev|raw|DEVICE[,DEVICE]")
        ->check(CLI::Validator([](std::string& text) { return checkPortText(text); }, ""));
}

std::optional<std::string> separatedValue(const std::vector<std::string>& words,
                                          std::initializer_list<std::string_view> options)
{
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        if (words[i] == "--")
            break;
        if (std::find(options.begin(), options.end(), words[i]) == options.end())
            continue;
        const std::string& next = words[i + 1];
        if (lookUp(kJoinedOnly, words[i])(next))
            return words[i] + " " + next + ": write the value joined to the option, as " + words[i] + "=" + next +
                   " (an image named " + next + " goes as ./" + next + ")";
    }
    return std::nullopt;
}

void addFillOption(CLI::App& app, std::string& raw, const std::string& help)
{
    app.add_option("--fill", raw, help)->type_name("[=XX]")->check(CLI::Validator(
        [](std::string& text) { return checkFill(text); }, ""));
}

void fillWithoutValue(std::vector<std::string>& words)
{
    for (std::string& word : words) {
        if (word == "--")
            break;
        if (word == "--fill")
            word = "--fill=FF";
    }
}

std::optional<std::uint8_t> fillByte(const std::string& raw)
{
    if (raw.empty())
        return std::nullopt;
    return static_cast<std::uint8_t>(std::stoi(raw, nullptr, 16));
}

void addPollOption(CLI::App& app, std::string& raw)
{
    app.add_option("--poll", raw,
                   "With --watch: also look at the image every MS ms (default 1000), for a shared folder whose "
                   "changes are not reported (done by itself on NFS, SMB, sshfs and other FUSE mounts, 9p, "
                   "virtiofs, vboxsf)")
        ->type_name("[=MS]")
        ->check(CLI::Validator([](std::string& text) { return checkPoll(text); }, ""));
}

void joinLonePoll(std::vector<std::string>& words)
{
    for (std::string& word : words) {
        if (word == "--")
            break;
        if (word == "--poll")
            word += "=" + std::to_string(FileWatcher::kDefaultPoll.count());
    }
}

std::optional<std::chrono::milliseconds> pollInterval(const std::string& raw)
{
    if (raw.empty())
        return std::nullopt;
    return std::chrono::milliseconds(std::stoi(raw));
}

std::optional<std::string> emptyJoinedValue(const std::vector<std::string>& words)
{
    for (const std::string& word : words) {
        if (word == "--")
            break;
        if (word.size() > 3 && word.starts_with("--") && word.back() == '=')
            return word.substr(0, word.size() - 1);
    }
    return std::nullopt;
}

namespace {

// The options a command line names, which are all the parser needs to know
// of: CLI11 spends some 10,000 instructions on each option it is given, a
// good part of a short load's start-up. A word that is no option of the
// table is left over whether the table has the other options or not, and
// no option here has a default that CLI11 would set; so a table of the
// named options parses every command line as the whole table would. --help
// is written from kOptions, not by CLI11; a short option (-h, or a cluster
// that may hold it, or a value such as --offset -8000) takes the whole
// table.
class NamedOptions {
public:
    explicit NamedOptions(const std::vector<std::string>& words)
    {
        for (const std::string& word : words) {
            if (word.size() > 1 && word[0] == '-' && word[1] != '-')
                all_ = true;
            else if (word.starts_with("--"))
                names_.push_back(std::string_view(word).substr(0, word.find('=')));
        }
    }
    bool operator()(std::string_view option) const { return all_ || named(option); }

private:
    bool named(std::string_view option) const
    {
        return std::find(names_.begin(), names_.end(), option) != names_.end();
    }

    std::vector<std::string_view> names_;
    bool all_ = false;
};

void buildParser(CLI::App& app, Arguments& args, Raw& raw, const NamedOptions& named)
{
    if (named("--version"))
        app.set_version_flag("--version", "eprom-load " EPROM_VERSION, "Print the version and exit");
    // Unknown options and extra arguments are kept, to be named plainly.
    app.allow_extras();
    for (const OptionRow& row : kOptions) {
        if (!named(row.name))
            continue;
        if (row.flag != nullptr) {
            app.add_flag(std::string(row.name), args.*row.flag);
            continue;
        }
        CLI::Option* option = app.add_option(std::string(row.name), raw.*row.text);
        if (row.check != nullptr)
            option->check(CLI::Validator([check = row.check](std::string& text) { return check(text); }, ""));
    }
    // Required unless --list-ports: checked after parsing.
    app.add_option("IMAGE", args.settings.image);
}

// Whether the command line gave `option` (one the table may leave out, see
// NamedOptions).
bool given(const CLI::App& app, const std::string& option)
{
    const CLI::Option* found = app.get_option_no_throw(option);
    return found != nullptr && found->count() > 0;
}

// What CLI11 left over, less the "--" that ended the options: CLI11 keeps
// that among the extras, though it only marks the words after it as names.
std::vector<std::string> leftOver(const CLI::App& app)
{
    std::vector<std::string> extras = app.remaining();
    if (const auto marker = std::find(extras.begin(), extras.end(), "--"); marker != extras.end())
        extras.erase(marker);
    return extras;
}

// What CLI11 left over: an unknown option, or an argument too many. A
// misspelt option is told the one it most likely is ("--prot": --port).
std::string leftOverMessage(const std::vector<std::string>& extras)
{
    const std::string& first = extras.front();
    if (first.size() > 1 && first.front() == '-') {
        const std::string_view name = std::string_view(first).substr(0, first.find('='));
        const std::vector<std::string_view> names = optionNames();
        std::optional<std::string> nearest = nearestName(name, names);
        if (!name.starts_with("--") && !nearest) // "-port": one dash short
            nearest = nearestName("-" + std::string(name), names);
        if (nearest)
            return "unknown option " + first + "; did you mean " + *nearest + "?";
        return "unknown option " + first +
               "; a file name that starts with '-' goes after -- (eprom-load [OPTIONS] -- " + first + ") or as ./" +
               first;
    }
    return "one image at a time: " + first + " is one argument too many";
}

// CLI11's word for a value missing or given twice, in the program's: the
// option, what is wrong, and the value's form.
std::string parseErrorText(const CLI::ParseError& error)
{
    const std::string what = error.what();
    const std::string name = what.substr(0, what.find(':'));
    const auto row = std::find_if(std::begin(kOptions), std::end(kOptions),
                                  [&](const OptionRow& option) { return option.name == name; });
    if (row == std::end(kOptions) || error.get_name() != "ArgumentMismatch")
        return what;
    if (what.find("missing") != std::string::npos)
        return name + " needs a value:" + (row->form ? row->form() : std::string(row->value));
    if (what.find("At Most") != std::string::npos)
        return name + " is given more than once: give it once";
    return what;
}

// A flag written with a value ("--watch=0"), which CLI11 would read as true
// or false: the usage error's text.
std::optional<std::string> flagWithValue(const std::vector<std::string>& words)
{
    for (const std::string& word : words) {
        if (word == "--")
            break;
        const std::string_view name = std::string_view(word).substr(0, word.find('='));
        for (const OptionRow& row : kOptions)
            if (row.flag != nullptr && name.size() < word.size() && name == row.name)
                return word + ": " + std::string(row.name) + " takes no value";
    }
    return std::nullopt;
}

int usageError(std::FILE* err, const std::string& what)
{
    std::fprintf(err, "eprom-load: %s\nRun with --help for more information.\n", what.c_str());
    return kExitUsage;
}

// --list-ports loads nothing: an image or a load's option given with it
// would be dropped without a word. Only --port changes what it lists.
std::optional<int> checkListPorts(const CLI::App& app, std::FILE* err)
{
    if (app.count("IMAGE") > 0)
        return usageError(err, "--list-ports loads nothing: leave out the image");
    for (const CLI::Option* option : app.get_options()) {
        const std::string name = option->get_name();
        if (option->count() > 0 && name != "--list-ports" && name != "--port")
            return usageError(err, "--list-ports loads nothing: leave out " + name);
    }
    return std::nullopt;
}

// Whether two device names are one device: the same node (a symbolic or
// hard link too), another node of the same device number, or one path
// where neither exists yet.
bool sameDevice(const std::string& a, const std::string& b)
{
    struct stat first {};
    struct stat second {};
    if (::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && S_ISCHR(first.st_mode) &&
        S_ISCHR(second.st_mode) && first.st_rdev == second.st_rdev)
        return true;
    return sameFile(a, b);
}

// --pair's two lanes need two ports: one device for both would take both
// halves of the image, the second over the first.
std::optional<int> checkPairPorts(const std::string& port, std::FILE* err)
{
    const std::vector<std::string> named = PortBackends::devices(port);
    if (named.size() == 1)
        return usageError(err, "--pair needs a device for each LPT: --port DEVICE,DEVICE (LPT 1's, then LPT 2's), "
                               "e.g. --port /dev/parport0,/dev/parport1");
    if (named.size() == 2 && sameDevice(named[0], named[1]))
        return usageError(err, "--pair needs two different ports, but " + named[0] + " and " + named[1] +
                                   " are one device");
    return std::nullopt;
}

// The checked texts of the options, as the values the run takes.
void takeValues(const Raw& raw, Arguments& args)
{
    const std::optional<FileFormat> format = formatNamed(raw.format);
    args.format = format;
    args.settings.format = format.value_or(FileFormat::IntelHex);
    args.settings.lane = lookUp(kLanes, raw.lane);
    args.settings.lpt = lookUp(kLpts, raw.lpt);
    args.settings.offsetText = offsetFieldText(raw.offset);
    // The delay field's four digits, zero-padded; none for the default.
    if (raw.delay != "default")
        args.settings.delayText = std::string(4 - raw.delay.size(), '0') + raw.delay;
    args.port = raw.port;
    args.dump = raw.dump;
    args.trace = raw.trace;
    args.settle = std::chrono::milliseconds(std::stoi(raw.settle));
    args.settings.laneAddress = lookUp(kLaneAddresses, raw.laneAddress);
    args.size = *parsePartSize(raw.size);
    args.settings.partSize = args.size.bytes;
    if (!raw.report.empty())
        args.report = lookUp(kReports, raw.report);
    args.poll = pollInterval(raw.poll);
    if (const std::optional<std::uint8_t> fill = fillByte(raw.fill))
        args.settings.fill = FillRule{*fill, args.size.bytes};
    args.sections = sectionNames(raw.sections);
    args.removedSections = sectionNames(raw.removedSections);
}

// "-": the image comes on standard input, once; a file named "-" is "./-".
std::optional<int> checkStandardInput(const Arguments& args, std::FILE* err)
{
    if (args.watch)
        return usageError(err, "--watch -: standard input is read once, so there is nothing to watch; name the image "
                               "file (a file named - goes as ./-)");
    if (::isatty(STDIN_FILENO) == 1)
        return usageError(err, "-: standard input is a terminal; send the image to it (cat fw.hex | eprom-load -)");
    return std::nullopt;
}

// Options that go only with others, or not with them.
std::optional<int> checkCombinations(const CLI::App& app, const Raw& raw, Arguments& args, std::FILE* err)
{
    if (!raw.pair.empty()) {
        if (given(app, "--lane") || given(app, "--lpt"))
            return usageError(err, "--pair chooses the lanes and the ports itself: leave out --lane and --lpt");
        args.pair = lookUp(kPairs, raw.pair);
        if (const std::optional<int> status = checkPairPorts(args.port, err))
            return status;
    }
    for (const char* option : {"--settle", "--full", "--poll"})
        if (!args.watch && given(app, option))
            return usageError(err, std::string(option) + " only counts with --watch");
    args.sizeGiven = given(app, "--size");
    if (args.format && *args.format != FileFormat::Elf)
        for (const char* option : {"--section", "--remove-section"})
            if (given(app, option))
                return usageError(err, std::string(option) + " chooses among an ELF image's sections: it goes with "
                                       "--format elf or auto");
    if (args.settings.image == "-")
        return checkStandardInput(args, err);
    // A pipe is read once and is gone: nothing to watch. Any other path is
    // watched, also one that leads nowhere yet (the watch says why and
    // waits for it).
    if (args.watch) {
        struct stat info {};
        if (::stat(args.settings.image.c_str(), &info) == 0 && S_ISFIFO(info.st_mode))
            return usageError(err, "--watch needs an image that is a regular file (not a pipe): " +
                                       args.settings.image);
    }
    return std::nullopt;
}

} // namespace

std::optional<int> parseArguments(int argc, const char* const* argv, Arguments& args, std::FILE* out, std::FILE* err)
{
    CLI::App app{"", "eprom-load"};
    Raw raw;
    if (const std::optional<std::string> split = separatedValue(
            std::vector<std::string>(argv + std::min(argc, 1), argv + argc), {"--fill", "--poll", "--report"}))
        return usageError(err, *split);
    std::vector<std::string> words = joinOptionalValues(argc, argv);
    fillWithoutValue(words);
    buildParser(app, args, raw, NamedOptions(words));
    if (const std::optional<std::string> option = emptyJoinedValue(words))
        return usageError(err, *option + ": an empty value is not allowed");
    if (const std::optional<std::string> flag = flagWithValue(words))
        return usageError(err, *flag);
    std::reverse(words.begin(), words.end()); // CLI11 takes them from the back
    try {
        app.parse(words);
    } catch (const CLI::CallForHelp&) {
        std::fputs(helpText().c_str(), out);
        return kExitOk;
    } catch (const CLI::CallForVersion& version) {
        std::fprintf(out, "%s\n", version.what());
        return kExitOk;
    } catch (const CLI::ParseError& error) {
        // An unknown option also leaves IMAGE missing: name the cause.
        return usageError(err, leftOver(app).empty() ? parseErrorText(error) : leftOverMessage(leftOver(app)));
    }
    if (!leftOver(app).empty())
        return usageError(err, leftOverMessage(leftOver(app)));
    if (args.listPorts)
        return checkListPorts(app, err);
    if (app.count("IMAGE") == 0)
        return usageError(err, "IMAGE is required: eprom-load [OPTIONS] IMAGE, or - for standard input");
    takeValues(raw, args);
    return checkCombinations(app, raw, args, err);
}

} // namespace eprom
