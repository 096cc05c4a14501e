#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace eprom {

// The length (1 to 4) of the well-formed UTF-8 sequence at the start of
// `text`, or 0 where none starts there: a stray continuation byte, a lead
// byte whose continuation is missing, an overlong form (C0 AF for '/'), a
// surrogate (ED A0 80) or a code point above U+10FFFF.
std::size_t utf8SequenceAt(std::string_view text);

// `text` as a JSON string, quotes included, always valid UTF-8: '"' and '\'
// escaped, control characters as \u00XX, well-formed UTF-8 as it is, and
// each byte that is no part of a well-formed sequence as \u00XX of its
// Latin-1 reading ("rom\xFF" becomes "rom\u00FF"): a file name that is not
// UTF-8 keeps every byte, and one in Latin-1 reads as it was meant.
std::string jsonString(std::string_view text);

// A file name for a line of text, as coreutils' shell-escape quoting writes
// it (ls --quoting-style=shell-escape) when the name holds a control
// character or a byte that is not UTF-8: quoted runs of the name, and the
// others as $'...' escapes, so that "rom\n.hex" stays on its line as
// 'rom'$'\n''.hex' and a shell reads it back as the same name. Any other
// name is left as it is.
std::string shellQuoted(std::string_view name);

} // namespace eprom
