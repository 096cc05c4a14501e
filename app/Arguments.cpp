#include "app/Arguments.h"

#include "app/ExitStatus.h"
#include "control/FileWatcher.h"
#include "app/OutputFiles.h"
#include "link/PortBackends.h"
#include "loaders/Formats.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <string_view>
#include <sys/stat.h>
#include <utility>

namespace eprom {

namespace {

// --format's names, from the table of formats (loaders/Formats.h), each
// row's option and its alias; auto: none, each load decides (AutoFormat.h).
const std::vector<std::pair<std::string_view, std::optional<FileFormat>>> kFormats = [] {
    std::vector<std::pair<std::string_view, std::optional<FileFormat>>> names{{"auto", std::nullopt}};
    for (const FormatRow& row : formatRows()) {
        names.emplace_back(row.option, row.format);
        if (!row.alias.empty())
            names.emplace_back(row.alias, row.format);
    }
    return names;
}();
constexpr std::array<std::pair<std::string_view, ByteLane>, 3> kLanes{
    {{"all", ByteLane::AllBytes}, {"even", ByteLane::EvenBytes}, {"odd", ByteLane::OddBytes}}};
constexpr std::array<std::pair<std::string_view, int>, 2> kLpts{{{"1", 1}, {"2", 2}}};

template <class Table>
auto lookUp(const Table& table, std::string_view name)
{
    const auto row = std::find_if(table.begin(), table.end(), [&](const auto& r) { return r.first == name; });
    return row->second; // checked by oneOf before
}

// Accepts exactly the names of a table: no numeric aliases, no abbreviations.
template <class Table>
CLI::Validator oneOf(const Table& table)
{
    std::string names;
    for (const auto& [name, value] : table)
        names += (names.empty() ? "" : ", ") + std::string(name);
    return CLI::Validator(
        [&table, names](std::string& text) {
            for (const auto& [name, value] : table)
                if (name == text)
                    return std::string{};
            return "must be one of " + names;
        },
        "");
}

// From the table: what auto tells by and every row's endings.
std::string formatHelp()
{
    std::string byMagic;
    std::string byRecord;
    for (const FormatRow& row : formatRows()) {
        std::string& list = row.recognised == Recognised::ByMagic ? byMagic : byRecord;
        if (row.recognised != Recognised::ByName)
            list += (list.empty() ? "" : " or ") + std::string(row.name);
    }
    return "Image format (default auto: " + byMagic + " by its magic, " + byRecord +
           " by the first record in the file, else by the name's ending: " + formatEndings() +
           "; a pipe by its content only). elf: a linker's output, its loadable segments at their load addresses";
}

// An empty value is refused rather than taken for a default.
const CLI::Validator kNonEmpty(
    [](std::string& text) { return text.empty() ? std::string("an empty value is not allowed") : std::string{}; }, "");

// Characters, not bytes: the offset field holds five of them.
std::size_t characters(std::string_view text)
{
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string checkDelay(const std::string& delay)
{
    if (delay == "default")
        return {};
    const bool digits =
        !delay.empty() && delay.size() <= 4 && delay.find_first_not_of("0123456789") == std::string::npos;
    return digits ? std::string{} : "must be 'default' or 1 to 4 decimal digits (0..9999)";
}

constexpr std::array<std::pair<std::string_view, LaneAddress>, 2> kLaneAddresses{
    {{"record", LaneAddress::Record}, {"halved", LaneAddress::Halved}}};
constexpr std::array<std::pair<std::string_view, Arguments::Report>, 2> kReports{
    {{"text", Arguments::Report::Text}, {"json", Arguments::Report::Json}}};
constexpr std::array<std::pair<std::string_view, std::array<int, 2>>, 2> kPairs{
    {{"1,2", std::array<int, 2>{1, 2}}, {"2,1", std::array<int, 2>{2, 1}}}};

struct Raw {
    std::string format = "auto";
    std::string lane = "all";
    std::string delay = "default";
    std::string lpt = "1";
    std::string settle = "200";
    std::string pair;
    std::string laneAddress = "record";
    std::string report;
    std::string size = "64K";
    std::string fill;
    std::string poll;
};

std::string checkSettle(const std::string& text)
{
    const bool digits = !text.empty() && text.size() <= 5 && text.find_first_not_of("0123456789") == std::string::npos;
    return digits && std::stoi(text) <= 60000 ? std::string{} : "must be 0 to 60000 milliseconds";
}

std::string checkSize(const std::string& text)
{
    return parsePartSize(text) ? std::string{} : "must be " + partSizeChoices();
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
        ->check([](const std::string& text) {
            return PortBackends::isChoice(text)
                       ? std::string{}
                       : "must be auto, sim, ppdev, raw, a device path, or two for LPT 1 and LPT 2 "
                         "(/dev/parport0,/dev/parport1)";
        });
}

namespace {

bool isFillValue(const std::string& text)
{
    return text.size() == 2 && text.find_first_not_of("0123456789ABCDEFabcdef") == std::string::npos;
}

bool isPollValue(const std::string& text)
{
    const bool digits = !text.empty() && text.size() <= 5 && text.find_first_not_of("0123456789") == std::string::npos;
    return digits && std::stoi(text) >= 10 && std::stoi(text) <= 60000;
}

bool isReportValue(const std::string& text)
{
    return std::any_of(kReports.begin(), kReports.end(), [&](const auto& row) { return row.first == text; });
}

// The options whose value goes only joined to them, each with the test of
// its values.
constexpr std::array<std::pair<std::string_view, bool (*)(const std::string&)>, 3> kJoinedOnly{
    {{"--fill", isFillValue}, {"--poll", isPollValue}, {"--report", isReportValue}}};

} // namespace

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
    app.add_option("--fill", raw, help)->type_name("[=XX]")->check([](const std::string& text) {
        return isFillValue(text) ? std::string{} : "must be two hex digits, e.g. --fill=FF or --fill=00";
    });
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
        ->check([](const std::string& text) {
            return isPollValue(text) ? std::string{} : "must be 10 to 60000 milliseconds";
        });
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
// named options parses every command line as the whole table would. Help,
// which lists them all, or a short option (-h, or a cluster that may hold
// it) takes the whole table.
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
        all_ = all_ || named("--help");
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
    app.description("Download a ROM image into an EPROM emulator on a PC printer port.");
    if (named("--version"))
        app.set_version_flag("--version", "eprom-load " EPROM_VERSION, "Print the version and exit");
    // Unknown options and extra arguments are kept, to be named plainly.
    app.allow_extras();
    if (named("--format"))
        app.add_option("--format", raw.format, formatHelp())
            ->type_name("auto|" + formatChoices("|", "|"))
            ->check(oneOf(kFormats));
    if (named("--lane"))
        app.add_option("--lane", raw.lane, "Byte lane: all bytes, or the even or odd ones (default all); the parity is that of offset + "
                       "address, so an odd offset takes the other half of the image")
            ->type_name("all|even|odd")
            ->check(oneOf(kLanes));
    if (named("--offset"))
        app.add_option("--offset", args.settings.offsetText,
                       "Offset as the offset field holds it: four hex digits, at most 5 characters (default \"0000 \")")
            ->type_name("TEXT")
            ->check([](const std::string& text) { return characters(text) <= 5 ? std::string{} : "at most 5 characters"; });
    if (named("--delay"))
        app.add_option("--delay", raw.delay, "Delay units per handshake step, 0..9999, or default (1)")
            ->type_name("N|default")
            ->check(checkDelay);
    if (named("--lpt"))
        app.add_option("--lpt", raw.lpt, "Printer port: 1 (0x378) or 2 (0x278) (default 1)")
            ->type_name("1|2")
            ->check(oneOf(kLpts));
    if (named("--port"))
        addPortOption(app, args.port);
    if (named("--list-ports"))
        app.add_flag("--list-ports", args.listPorts,
                     "List the printer ports (device, address, modes, holder, whether you may open it), parallel-port "
                     "hardware without a driver, and what LPT 1 and LPT 2 are; load nothing");
    if (named("--dump"))
        app.add_option("--dump", args.dump,
                       "After a load that ran to its end, write the simulated emulator's 65,536 bytes to FILE "
                       "(unwritten bytes are FF)")
            ->type_name("FILE")
            ->check(kNonEmpty);
    if (named("--trace"))
        app.add_option("--trace", args.trace, "Write every port write to FILE, one per line, e.g. \"37A 0C\"; - for stdout (the status "
                       "line then goes to stderr)")
            ->type_name("FILE")
            ->check(kNonEmpty);
    if (named("--watch"))
        app.add_flag("--watch", args.watch,
                     "Load, then load again each time the image changes, until Ctrl-C; from the second load on only "
                     "the bytes that changed");
    if (named("--settle"))
        app.add_option("--settle", raw.settle, "With --watch: load once the image has been still this long while it is written (default 200); "
                       "a file closed after writing loads at once when no writer has it and it ends in its end record, "
                       "else after 50 ms; one renamed into place at once")
            ->type_name("MS")
            ->check(checkSettle);
    if (named("--full"))
        app.add_flag("--full", args.full, "With --watch: always load every byte");
    if (named("--poll"))
        addPollOption(app, raw.poll);
    if (named("--pair"))
        app.add_option("--pair", raw.pair,
                       "Both lanes of a 16-bit board: the even bytes into the emulator on LPT 1, the odd ones into LPT 2 "
                       "(2,1: the other way round); the offset moves the bytes, never swaps the lanes")
            ->type_name("[1,2|2,1]")
            ->check(oneOf(kPairs));
    if (named("--lane-address"))
        app.add_option("--lane-address", raw.laneAddress,
                       "Where a split lane puts a text image's bytes: record (from each record's own address, for "
                       "word-addressed files) or halved (full file address / 2 modulo 64 KiB, as a ROM pair's address lines "
                       "take it, for byte-addressed files linked anywhere; an image larger than the pair is reported; the "
                       "lane follows the file address, not the offset) (default record)")
            ->type_name("record|halved")
            ->check(oneOf(kLaneAddresses));
    if (named("--report"))
        app.add_option("--report", raw.report,
                       "After each load: the address ranges written, the byte count, and the 16-bit sum and CRC-32 of "
                       "the part's contents (unwritten bytes FF); =json for one JSON object per emulator, with the "
                       "load's outcome and messages")
            ->type_name("[=json]")
            ->check(oneOf(kReports));
    if (named("--fill"))
        addFillOption(app, raw.fill,
                      "After each load's image, write XX (default FF) to every address of the part (--size) that the "
                      "image does not, so the emulator holds what a programmed part would; --report's checksums are "
                      "then those of the emulator's contents");
    if (named("--ignore-checksums"))
        app.add_flag("--ignore-checksums", args.ignoreChecksums,
                     "Load records with a bad or missing checksum as they stand without a word (they load either way; "
                     "without this each is reported and the exit status is 3)");
    if (named("--size"))
        app.add_option("--size", raw.size,
                       "The part: bytes written at or above its size are reported; for --report and --fill too: 2K "
                       "... 64K or a part name such as 27256 (default 64K)")
            ->type_name("SIZE|PART")
            ->check(checkSize);
    // Required unless --list-ports: checked after parsing.
    app.add_option("IMAGE", args.settings.image, "The image file")->type_name("");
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

// What CLI11 left over: an unknown option, or an argument too many.
std::string leftOverMessage(const std::vector<std::string>& extras)
{
    const std::string& first = extras.front();
    if (first.size() > 1 && first.front() == '-')
        return "unknown option " + first +
               "; a file name that starts with '-' goes after -- (eprom-load [OPTIONS] -- " + first + ") or as ./" +
               first;
    return "one image at a time: " + first + " is one argument too many";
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
    const std::optional<FileFormat> format = lookUp(kFormats, raw.format);
    args.autoFormat = !format.has_value();
    args.settings.format = format.value_or(FileFormat::IntelHex);
    args.settings.lane = lookUp(kLanes, raw.lane);
    args.settings.lpt = lookUp(kLpts, raw.lpt);
    // The delay field's four digits, zero-padded; none for the default.
    if (raw.delay != "default")
        args.settings.delayText = std::string(4 - raw.delay.size(), '0') + raw.delay;
    args.settle = std::chrono::milliseconds(std::stoi(raw.settle));
    args.laneAddress = lookUp(kLaneAddresses, raw.laneAddress);
    args.size = *parsePartSize(raw.size);
    if (!raw.report.empty())
        args.report = lookUp(kReports, raw.report);
    args.poll = pollInterval(raw.poll);
    args.fill = fillByte(raw.fill);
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
    std::reverse(words.begin(), words.end()); // CLI11 takes them from the back
    try {
        app.parse(words);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), out);
        return kExitOk;
    } catch (const CLI::CallForVersion& version) {
        std::fprintf(out, "%s\n", version.what());
        return kExitOk;
    } catch (const CLI::ParseError& error) {
        // An unknown option also leaves IMAGE missing: name the cause.
        return usageError(err, leftOver(app).empty() ? error.what() : leftOverMessage(leftOver(app)));
    }
    if (!leftOver(app).empty())
        return usageError(err, leftOverMessage(leftOver(app)));
    if (args.listPorts)
        return checkListPorts(app, err);
    if (app.count("IMAGE") == 0)
        return usageError(err, "IMAGE is required");
    takeValues(raw, args);
    return checkCombinations(app, raw, args, err);
}

} // namespace eprom
