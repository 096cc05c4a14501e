#pragma once

#include "app/CliHost.h"
#include "control/LoadReport.h"
#include "control/SettleRule.h"
#include "loaders/LoadKinds.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace CLI {
class App;
}

namespace eprom {

// Everything the command line says, checked: each value is one of its
// choices or of its form, and none is empty.
struct Arguments {
    enum class Report { None, Text, Json };

    // The settings of the loads (loaders/LoadSettings.h). Their format is
    // `format`, or under --format auto the one chosen for each load just
    // before it (AutoFormat.h).
    CliSettings settings;
    std::optional<FileFormat> format; // none: --format auto (the default)
    std::string port = "auto";
    // List the machine's printer ports and what LPT 1 and LPT 2 are; load nothing.
    bool listPorts = false;
    std::string dump;  // empty: no dump
    std::string trace; // empty: no trace
    // Load again whenever the image changes, after it has been still for
    // `settle`; from the second load on only what changed, unless `full`.
    bool watch = false;
    std::chrono::milliseconds settle = SettleRule::kDefaultSettle;
    bool full = false;
    // --poll[=MS]: the watch also looks at the image every MS ms on any file
    // system (it does so by itself on a shared one, every second).
    std::optional<std::chrono::milliseconds> poll;
    // Both lanes of a 16-bit board: the LPT of the even bytes, then of the
    // odd bytes.
    std::optional<std::array<int, 2>> pair;
    Report report = Report::None;
    PartSize size{65536, ""};
    // --size was given: the part is named, and bytes beyond it are said.
    bool sizeGiven = false;
    // --ignore-checksums: text records load as they stand, in silence.
    bool ignoreChecksums = false;
    // --section, --remove-section: an ELF image's sections by hand
    // (objcopy's -j and -R), each a list of names.
    std::vector<std::string> sections;
    std::vector<std::string> removedSections;
};

// Parses argv into `args`. Returns an exit status when the program is done
// already (help or version shown, or a usage error reported on `err`), and
// nothing when the load is to run.
std::optional<int> parseArguments(int argc, const char* const* argv, Arguments& args, std::FILE* out, std::FILE* err);

// The first option among `words` (up to a "--") given an empty joined value,
// such as "--trace=", by its name ("--trace"). The parser would take the next
// word, often the image itself, for that value: an output would then
// overwrite a file the user never named as one.
std::optional<std::string> emptyJoinedValue(const std::vector<std::string>& words);

// The first of `options` (among --fill, --poll and --report, whose value
// goes only joined to them) that is followed, up to a "--", by a separate
// word that is one of its values: "--fill 00" would fill with FF and take
// 00 for the image. The usage error's text, which shows the joined form;
// nothing when there is none. A word that is no such value stays the image.
std::optional<std::string> separatedValue(const std::vector<std::string>& words,
                                          std::initializer_list<std::string_view> options);

// Both programs' --port option, its choices checked.
void addPortOption(CLI::App& app, std::string& port);
// --poll[=MS] for both programs: its value only when joined to it (a lone
// --poll is --poll=1000, see joinLonePoll), into `raw`; pollInterval turns
// it into the interval.
void addPollOption(CLI::App& app, std::string& raw);
void joinLonePoll(std::vector<std::string>& words);
std::optional<std::chrono::milliseconds> pollInterval(const std::string& raw);

// Both programs' --fill[=XX] option: two hex digits into `raw`. Its value is
// optional, so a lone "--fill" among `words` (up to a "--") must first be
// made "--fill=FF" (fillWithoutValue): it must not swallow the image's name.
void addFillOption(CLI::App& app, std::string& raw, const std::string& help);
void fillWithoutValue(std::vector<std::string>& words);
// The byte `raw` names; none when --fill was not given.
std::optional<std::uint8_t> fillByte(const std::string& raw);

} // namespace eprom
