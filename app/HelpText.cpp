/*
 * Lays out help text for a terminal and finds the option name nearest to a mistyped one. An option
 * line and its description are joined first; the description is then split at line ends, and each
 * paragraph is filled word by word, with widths counted in columns. The name search tries
 * abbreviations before it counts edits. Nothing is kept between calls.
 */
#include "app/HelpText.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace eprom {

namespace {

// Columns, not bytes: the help holds a few non-ASCII characters.
std::size_t columns(std::string_view text)
{
    // UTF-8 continuation bytes (10xxxxxx) are left out, so a two-byte character counts once.
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// One paragraph (no "\n") in lines of at most kHelpWidth columns.
void wrapParagraph(std::string_view text, std::size_t indent, std::size_t hang, bool first, std::string& out)
{
    std::size_t used = 0;
    bool lineStarted = false;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find(' '), text.size());
        const std::string_view word = text.substr(0, end);
        // Clamped because the last word has no blank after it; a run of blanks gives empty words,
        // skipped below.
        text.remove_prefix(std::min(end + 1, text.size()));
        if (word.empty())
            continue;
        // With indent 24 and 50 columns used, a 5-column word just fits (80) and a 6-column one
        // wraps. A word too long for any line stands alone, unbroken.
        if (lineStarted && indent + used + 1 + columns(word) > kHelpWidth) {
            out += '\n';
            lineStarted = false;
            // The exchange zeroes `hang`, so the indent grows once and not at each further line.
            indent += std::exchange(hang, 0);
        }
        if (!lineStarted) {
            // Even when the blanks are left out, `indent` still counts towards the width, as the
            // caller's text fills those columns.
            if (first)
                out.append(indent, ' ');
            first = true;
            used = 0;
        } else {
            out += ' ';
            ++used;
        }
        out += word;
        used += columns(word);
        lineStarted = true;
    }
    out += '\n';
}

} // namespace

std::string wrapped(std::string_view text, std::size_t indent, bool first, std::size_t hang)
{
    std::string out;
    for (;;) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string paragraph;
        wrapParagraph(text.substr(0, end), indent, hang, first, paragraph);
        out += paragraph;
        first = true;
        // A "\n" at the very end leaves an empty last paragraph, which comes out as a blank line.
        if (end >= text.size())
            return out;
        text.remove_prefix(end + 1);
    }
}

std::string helpEntry(std::string_view option, std::string_view description)
{
    std::string line = "  " + std::string(option);
    // At least two blanks must separate the two: a 20-column option still fits beside its
    // description, a 21-column one does not.
    if (columns(line) + 2 <= kHelpColumn)
        return line + std::string(kHelpColumn - columns(line), ' ') + wrapped(description, kHelpColumn, false);
    return line + "\n" + wrapped(description, kHelpColumn);
}

namespace {

// Edits from `a` to `b`: a letter replaced, added, left out, or two
// neighbours swapped ("--prot" is one from "--port").
std::size_t edits(std::string_view a, std::string_view b)
{
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // For "--prot" and "--port" at i = j = 5, the crossed letters match, so the cost is
            // d[3][3] + 1 = 1 instead of 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

} // namespace

std::optional<std::string> nearestName(std::string_view typed, std::span<const std::string_view> names)
{
    std::optional<std::string> begun;
    int begins = 0;
    for (const std::string_view name : names)
        if (typed.size() >= 4 && name.size() > typed.size() && name.starts_with(typed)) {
            begun = std::string(name);
            ++begins;
        }
    // An abbreviation that begins several names is ambiguous and goes on to the edit count.
    if (begins == 1)
        return begun;
    std::optional<std::string> nearest;
    std::size_t fewest = 3;
    for (const std::string_view name : names) {
        const std::size_t count = edits(typed, name);
        // One edit needs a name of at least 4 bytes, two need 7; on a tie the earlier name stays.
        if (count < fewest && count * 3 < name.size()) {
            fewest = count;
            nearest = std::string(name);
        }
    }
    return nearest;
}

} // namespace eprom
