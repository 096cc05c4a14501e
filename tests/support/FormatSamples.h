#pragma once

#include "loaders/LoadKinds.h"
#include "support/ElfBuilder.h"

#include <cstdint>
#include <string>

namespace eprom::test {

// A small image of each format for the tests that loop over the table of
// formats (loaders/Formats.h), and the bytes it puts at `at` and on. A
// format without a sample here fails those tests: add one with its row.
struct FormatSample {
    std::string image;
    std::uint16_t at = 0;
    std::string bytes;
};

inline FormatSample formatSample(FileFormat format)
{
    switch (format) {
    case FileFormat::IntelHex: return {":02001000A0A1AD\n:00000001FF\n", 0x10, "\xA0\xA1"};
    case FileFormat::Motorola: return {"S1050010A0A1A9\nS9030000FC\n", 0x10, "\xA0\xA1"};
    case FileFormat::Binary: return {std::string("\x01\x02\x03\x04", 4), 0, std::string("\x01\x02\x03\x04", 4)};
    case FileFormat::Elf:
        return {ElfBuilder::oneSegment("\x4E\x71\x4E\x75", 0x10, 0x10, false, true).build(), 0x10, "\x4E\x71\x4E\x75"};
    case FileFormat::Count: break;
    }
    return {};
}

} // namespace eprom::test
