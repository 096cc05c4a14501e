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
    // The record's checksum: as the line states it, and as its bytes call
    // for. None where the line ends before it; `announced` then tells
    // whether data bytes are missing too (more than byteCount).
    bool hasChecksum = false;
    std::uint8_t stated = 0;
    std::uint8_t expected = 0;
    std::size_t announced = 0;
    // Two hex digits per byte, so a kept line never holds more than this.
    std::array<std::uint8_t, LineReader::kMaxLine / 2> data;
};

// A text format: its record-start character, whether a record line is shown
// and counted in the progress, and how it decodes. And what tells the end of
// a file written whole (TextEnd.h): whether a record line holds every digit
// its count announces, whether a record ends the image (Intel HEX's
// end-of-file record, an S-record termination record), and whether the
// format requires that record last (Intel HEX does; S7, S8 and S9 are left
// out by some tools, so their absence tells nothing).
struct TextFormat {
    char start;
    bool (*counts)(std::string_view line);
    TextRecord (*decode)(std::string_view line);
    bool (*whole)(std::string_view line);
    bool (*ends)(std::string_view line);
    bool endRequired;
};

// The data of a record: the hex pairs from `dataStart`, as many as
// `announced` but never more than the line holds in complete pairs. Then
// the checksum pair after them, if the line has it. Returns the sum of the
// data bytes, modulo 256, taken as they are decoded.
inline unsigned takeData(TextRecord& record, std::string_view line, std::size_t dataStart, std::size_t announced)
{
    const std::string_view pairs = dataStart < line.size() ? line.substr(dataStart) : std::string_view{};
    const std::size_t whole = pairs.size() / 2;
    record.announced = announced;
    record.byteCount = announced < whole ? announced : whole;
    const char* pair = pairs.data();
    unsigned sum = 0;
    for (std::size_t i = 0; i < record.byteCount; ++i, pair += 2) {
        const auto byte = static_cast<std::uint8_t>(Hex2dig(std::string_view(pair, 2)));
        record.data[i] = byte;
        sum += byte;
    }
    record.hasChecksum = announced < whole;
    if (record.hasChecksum)
        record.stated = static_cast<std::uint8_t>(Hex2dig(std::string_view(pair, 2)));
    return sum;
}

// Characters from `position` on, or nothing where the line is shorter.
inline std::string_view field(std::string_view line, std::size_t position)
{
    return position < line.size() ? line.substr(position) : std::string_view{};
}

extern const TextFormat kIntelHex;
extern const TextFormat kMotorola;

} // namespace eprom
