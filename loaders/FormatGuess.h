#pragma once

#include "loaders/LoadKinds.h"

#include <cstddef>
#include <optional>
#include <string_view>

namespace eprom {

// Telling an image's format when nobody named it, as device programmers do:
// from the content first, then from the file name's ending. Pure functions
// over the start of a file and its name, so that any caller (the command
// line's --format auto, a check that refuses to overwrite an image) decides
// alike.

// How much of a file's start the content rule looks at: the first record of
// any image lies within it, after a header line or two at most.
constexpr std::size_t kFormatHeadBytes = 4096;

// Every rule here asks the table of formats (Formats.h): each text format's
// syntax tells its records (TextSyntax::recordLike, wellFormed), a format
// with a magic number its first bytes, each row its file endings.

// The format of one line (its line end left off, trailing blanks allowed)
// that is a complete, well-formed record with a correct checksum of a text
// format (as Intel HEX ":LLAAAATT<LL data bytes>CC", type 00 to 05, all
// bytes from LL to CC summing to 0 modulo 256). Anything else: none.
std::optional<FileFormat> formatOfRecord(std::string_view line);

// The format the content shows: that of the first record-like line of any
// text format (':' and a hex digit, or 'S' and a decimal digit, at the start
// of a line) among the first kFormatHeadBytes of `head`, if that line is a
// well-formed record of that format. Lines before it that are text (a tool's header or
// comment, blank lines) are passed over; a line with a NUL or another
// control character before it means a binary image, and the content shows
// nothing, as it does when the first record-like line is broken. Binary
// images have no mark of their own: never Binary.
std::optional<FileFormat> formatOfContent(std::string_view head);

// The format the name's ending stands for, in any case (the rows' endings:
// .hex Intel HEX, .s19 S-record, .bin binary, ...). Only the last part of a
// path counts ("out.hex/rom" has none).
std::optional<FileFormat> formatOfName(std::string_view name);

// The format whose magic number starts `head` (ELF's), whatever the name.
std::optional<FileFormat> formatOfMagic(std::string_view head);

// Whether the file starts as an ELF file (0x7F 'E' 'L' 'F'): a linker's
// output, loaded by its segments (ElfImage.h).
bool isElfObject(std::string_view head);

// Whether a file that starts with `head` holds an image of a text format by
// its content (formatOfContent). A binary image cannot be told from other
// data this way.
bool looksLikeImage(std::string_view head);

// The decision for an image whose format was not given: the content's
// format, else the name's (pass an empty name for a pipe, whose name says
// nothing), else none. A format's magic (ELF's) decides whatever the name
// says.
struct FormatGuess {
    enum class By { Content, Name, Nothing };
    std::optional<FileFormat> format;
    By by = By::Nothing;
    bool elf = false; // the content is an ELF file's
};
FormatGuess guessFormat(std::string_view head, std::string_view name);

// What a file that starts with `head` is when it is no plain text: "gzip
// data", "zip data", "xz data", "bzip2 data" by their magic numbers,
// "UTF-16 text" by its byte order mark or by a NUL beside every other
// character; empty for anything else.
std::string_view encodingOf(std::string_view head);

// The row's name in messages: "Intel HEX", "Motorola S-record", ...
std::string_view formatName(FileFormat format);
// The row's --format name: "ihex", "srec", ...
std::string_view formatOption(FileFormat format);

} // namespace eprom
