#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace eprom {

// Help as a terminal shows it: every line at most kHelpWidth columns.
inline constexpr std::size_t kHelpWidth = 80;
// Where an option's description starts; a longer option line puts the
// description under it, from this column.
inline constexpr std::size_t kHelpColumn = 24;

// `text` in lines of at most kHelpWidth columns, each line after `indent`
// blanks; words are broken only at blanks, and "\n" in `text` starts a new
// line. The first line's blanks are left out when `first` is false (it goes
// after an option's name), so that the caller can put the name there. The
// lines after a paragraph's first get `hang` blanks more.
std::string wrapped(std::string_view text, std::size_t indent, bool first = true, std::size_t hang = 0);

// One option of a help text: "  --lane all|even|odd  Byte lane: ...", the
// description from kHelpColumn on, under the option when that is too long.
std::string helpEntry(std::string_view option, std::string_view description);

// The name among `names` that `typed` most likely meant, as git and cargo
// suggest one: the only one it begins (an abbreviation), else the nearest by
// edits (a letter wrong, missing, extra, or two swapped), at most two of
// them and fewer than a third of the name. None when nothing is that near.
std::optional<std::string> nearestName(std::string_view typed, std::span<const std::string_view> names);

} // namespace eprom
