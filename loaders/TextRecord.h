#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace eprom {

class LoadHost;

// One record of a text image, as a format reader hands it to the engine: where
// its data goes and the hex pairs of the data bytes. Nothing after the reader
// looks at record syntax.
struct TextRecord {
    bool writes = false;       // false: shown and counted, nothing written
    std::uint16_t address = 0; // record address, before the load offset
    std::string_view pairs;    // two hex digits per data byte
    std::size_t byteCount = 0; // data bytes present as complete pairs
};

// A text format: its record-start character, whether a record line is shown
// and counted in the progress, and how it decodes. `decode` runs after the
// progress display, since it may raise an address-digit report.
struct TextFormat {
    char start;
    bool (*counts)(std::string_view line);
    TextRecord (*decode)(std::string_view line, LoadHost& host);
};

// The data of a record: the pairs from `dataStart`, as many as `announced`
// but never more than the line holds in complete pairs.
inline void takeData(TextRecord& record, std::string_view line, std::size_t dataStart, std::size_t announced)
{
    record.pairs = dataStart < line.size() ? line.substr(dataStart) : std::string_view{};
    record.byteCount = announced < record.pairs.size() / 2 ? announced : record.pairs.size() / 2;
}

// Characters from `position` on, or nothing where the line is shorter.
inline std::string_view field(std::string_view line, std::size_t position)
{
    return position < line.size() ? line.substr(position) : std::string_view{};
}

extern const TextFormat kIntelHex;
extern const TextFormat kMotorola;

} // namespace eprom
