#pragma once

#include "loaders/LoadKinds.h"
#include "loaders/LoaderTexts.h"
#include "loaders/Setup.h"

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace eprom {

class ImageFile;
struct ReadRun;
struct TextSyntax;
struct FormatRow;

// Reads one image into the run's lane writer (ImageReader.h): the part of a
// load that differs between formats. The run around it (the claim, "Busy",
// the releases, the summary, stop and pause) is ImageLoader's.
using ImageReader = void (*)(const FormatRow& row, ImageFile& file, ReadRun& run);

// How a file of the format is told when nobody named its format:
//   ByRecord  by its first record-like line (TextSyntax::recordLike), which
//             must be a well-formed record of the format (wellFormed);
//   ByMagic   by its first bytes (`magic`), whatever its name says;
//   ByName    by the name's ending only: the content has no mark of its own.
enum class Recognised { ByRecord, ByMagic, ByName };

// One image format, all that the program knows of it in one place. The rows
// are kFormatRows in Formats.cpp, one per FileFormat in the enum's order.
struct FormatRow {
    FileFormat format = FileFormat::Count;
    // --format's name, also the JSON report's "format" ("ihex"), and
    // another tool's name for the same format (objcopy's "binary"), which
    // --format takes too.
    std::string_view option;
    std::string_view alias{};
    // In messages: "Intel HEX", with its article ("an"), and the short name
    // with its article, as the output guards say a file holds one ("an
    // S-record" image).
    std::string_view name;
    std::string_view article;
    std::string_view heldAs;
    // File name endings that stand for the format, lower case, with the dot.
    std::array<std::string_view, 6> endings{};
    // The loader's texts by lane (all, even, odd), character for character.
    std::array<LoaderTexts, 3> texts{};
    // The setup dialog's radio button for the format; null: none, the
    // command line's only.
    bool Setup::*button = nullptr;
    ImageReader read = nullptr;
    // The record syntax of a text format (TextRecord.h); null for the others.
    const TextSyntax* text = nullptr;
    Recognised recognised = Recognised::ByName;
    bool (*magic)(std::string_view head) = nullptr; // Recognised::ByMagic
    // What a finished file is, for a watch that must not load a file still
    // being written: a text format's by its syntax (its end record, a whole
    // last line: TextEnd.h); any other by this, which is null where nothing
    // tells (a binary image: any length is whole).
    bool (*whole)(std::string_view data) = nullptr;
    // Whether the format's records carry checksums that a load checks.
    bool checksums = false;

    const LoaderTexts& textsOf(ByteLane lane) const { return texts[static_cast<std::size_t>(lane)]; }
    // A text format reads records and counts lines; the others count bytes
    // (from 1: the progress shows the byte about to be written).
    bool isText() const { return text != nullptr; }
    // heldAs without its article: "S-record".
    std::string_view shortName() const { return heldAs.substr(heldAs.find(' ') + 1); }
};

// Every format's row, in the enum's order.
std::span<const FormatRow> formatRows();
const FormatRow& formatRow(FileFormat format);

// The format --format NAME names (an option or an alias); none for any other
// word ("auto" among them).
std::optional<FileFormat> formatNamed(std::string_view name);
// --format's choices: "auto|ihex|srec|..." and its options alone, joined by
// `separator` ("ihex, srec, bin or elf" with ", " and " or ").
std::string formatChoices(std::string_view separator, std::string_view last);
// Every file ending of every format, each format's after the one before:
// ".hex .ihx .ihex, .s19 ..., .bin ..." (with `between` " ": all apart).
std::string formatEndings(std::string_view between = ", ");

} // namespace eprom
