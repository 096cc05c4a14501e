#pragma once

#include "loaders/HexFields.h"
#include "loaders/LineReader.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace eprom {

// One record of a text image, as a format reader hands it to the engine:
// where its data goes and the data bytes. Nothing after the reader looks at
// record syntax.
struct TextRecord {
    bool writes = false; // false: shown and counted, nothing written
    HexField address;    // record address, before the load offset, with its bad digits
    // The image's full address of the data, for the halved lane rule: the
    // digits of an S2 or S3 address above the low four (shifted into place),
    // and the base that an Intel HEX extended address record (02, 04) sets
    // for the data records after it.
    std::uint32_t high = 0;
    bool setsBase = false;
    std::uint32_t base = 0;
    bool segment = false; // the base is an extended segment's: addresses wrap at 64 KiB above it
    std::size_t byteCount = 0;
    // The record's checksum: as the line states it and as its bytes call
    // for (Stated); or the line ends before it (LineEndsFirst), and
    // `announced` then tells whether data bytes are missing too (more than
    // byteCount); or the format has none (NoneInFormat: nothing to check).
    enum class Checksum { Stated, LineEndsFirst, NoneInFormat };
    Checksum checksum = Checksum::Stated;
    std::uint8_t checksumBytes = 1; // 2 for a 16-bit checksum
    std::uint16_t stated = 0;
    std::uint16_t expected = 0;
    std::size_t announced = 0;
    // Where the data digits start in the line (takeData), for messages.
    std::size_t dataFrom = 0;
    // Two hex digits per byte, so a kept line never holds more than this.
    std::array<std::uint8_t, LineReader::kMaxLine / 2> data;
};

// What a decoder carries from one record to the next within one file, for
// formats whose records depend on those before them: where the data goes on
// (a format whose data lines carry no address), how many records came
// (a format whose last record counts them). Fresh for every file.
struct TextState {
    std::uint32_t address = 0;
    std::uint64_t records = 0;
};

// The record syntax of a text format, the row's `text` (Formats.h):
//   isRecord    whether a line is a record of the format at all (else it is
//               a stray line: one is dropped, a second in a row ends the
//               reading with the format error);
//   counts      whether a record line is shown and counted in the progress;
//   decode      the record: where its data goes, the bytes, the checksum;
//   recordLike  for telling the format by content (FormatGuess.h): the line
//               means to be a record, well-formed or not;
//   wellFormed  ... and is a complete record with a correct checksum;
// and what tells the end of a file written whole (TextEnd.h): whether a
// record line holds every digit its count announces (whole), whether a
// record ends the image (ends: Intel HEX's end-of-file record, an S-record
// termination record), and whether the format requires that record last
// (Intel HEX does; S7, S8 and S9 are left out by some tools, so their
// absence tells nothing).
struct TextSyntax {
    bool (*isRecord)(std::string_view line) = nullptr;
    bool (*counts)(std::string_view line) = nullptr;
    TextRecord (*decode)(std::string_view line, TextState& state) = nullptr;
    bool (*recordLike)(std::string_view line) = nullptr;
    bool (*wellFormed)(std::string_view line) = nullptr;
    bool (*whole)(std::string_view line) = nullptr;
    bool (*ends)(std::string_view line) = nullptr;
    bool endRequired = false;
    // Where the digits that the checksum covers start in a record line (":"
    // before them in Intel HEX, "S" and the type in an S-record): a change
    // of any one makes a well-formed record ill-formed. 0: no checksum.
    std::size_t checkedFrom = 0;
};

// Whether a row's pointer field was given, for the compile-time checks of
// rows. GCC under UBSan cannot compare the address of an entity defined in
// another file with null in a constant expression; such an address is
// given, and a null one is still told.
template <class Pointer>
consteval bool given(Pointer pointer)
{
    return __builtin_constant_p(pointer == nullptr) ? pointer != nullptr : true;
}

// A syntax with every function given, or no constant: a reader file defines
// its syntax as `constexpr TextSyntax kSyntax = checkedSyntax({...});`, so a
// field left out is a compile error.
consteval TextSyntax checkedSyntax(TextSyntax syntax)
{
    if (!given(syntax.isRecord) || !given(syntax.counts) || !given(syntax.decode) || !given(syntax.recordLike) ||
        !given(syntax.wellFormed) || !given(syntax.whole) || !given(syntax.ends))
        throw "a TextSyntax function is missing";
    return syntax;
}

// The data of a record: the hex pairs from `dataStart`, as many as
// `announced` but never more than the line holds in complete pairs. Then
// the checksum pair after them, if the line has it. Returns the sum of the
// data bytes, modulo 256, taken as they are decoded.
inline unsigned takeData(TextRecord& record, std::string_view line, std::size_t dataStart, std::size_t announced)
{
    const std::string_view pairs = dataStart < line.size() ? line.substr(dataStart) : std::string_view{};
    const std::size_t whole = pairs.size() / 2;
    record.announced = announced;
    record.dataFrom = dataStart;
    record.byteCount = announced < whole ? announced : whole;
    const char* pair = pairs.data();
    unsigned sum = 0;
    for (std::size_t i = 0; i < record.byteCount; ++i, pair += 2) {
        const auto byte = static_cast<std::uint8_t>(Hex2dig(std::string_view(pair, 2)));
        record.data[i] = byte;
        sum += byte;
    }
    record.checksum = announced < whole ? TextRecord::Checksum::Stated : TextRecord::Checksum::LineEndsFirst;
    if (announced < whole)
        record.stated = static_cast<std::uint8_t>(Hex2dig(std::string_view(pair, 2)));
    return sum;
}

// Characters from `position` on, or nothing where the line is shorter.
inline std::string_view field(std::string_view line, std::size_t position)
{
    return position < line.size() ? line.substr(position) : std::string_view{};
}

// The line without its CR and the blanks an editor may leave before it.
inline std::string_view trimEnd(std::string_view line)
{
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    return line;
}

} // namespace eprom
