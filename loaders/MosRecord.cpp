// MOS Technology (the KIM-1's paper-tape format): ";LLAAAA<data>CCCC". LL
// counts the data bytes, AAAA is the 16-bit load address, CCCC the sum,
// modulo 65536, of the bytes from LL to the last data byte. The last record
// has count 00 and, in the address field, the number of data records before
// it; its checksum repeats that number (srec_cat also takes the usual sum
// there). The format ends with it: a file without it was cut short, as an
// Intel HEX file without its end record is.
//
// The count of data records read so far is the reader's state
// (TextState::records); the last record gives it with the count it
// states. That record is skipped outright, as Intel HEX's end record is.
//
// A paper tape puts six NULs after each line end, and an XOFF after the
// last record: a record's line is read past the NULs before it, and a line
// of NULs and XOFF alone is the tape's filler, no stray line. The XOFF ends
// the transmission, as the last record does.
#include "loaders/HexFields.h"
#include "loaders/TextRecord.h"

namespace eprom {

namespace {

constexpr std::size_t kLength = 1; // 0-based positions in the line
constexpr std::size_t kAddress = 3;
constexpr std::size_t kData = 7;

constexpr char kXoff = 0x13;

std::string_view pastNuls(std::string_view line)
{
    const std::size_t first = line.find_first_not_of('\0');
    return first == std::string_view::npos ? std::string_view{} : line.substr(first);
}

bool isFiller(std::string_view line)
{
    return !line.empty() && line.find_first_not_of(std::string_view("\0\x13", 2)) == std::string_view::npos;
}

bool counts(std::string_view line)
{
    if (isFiller(line))
        return false;
    line = pastNuls(line);
    return Hex2dig(field(line, kLength)) != 0;
}

TextRecord decode(std::string_view line, TextState& state)
{
    TextRecord record;
    if (isFiller(line)) {
        record.checksum = TextRecord::Checksum::NoneInFormat;
        record.digitsThroughout = false;
        return record;
    }
    record.digitsThroughout = line.front() == ';';
    line = pastNuls(line);
    const std::uint16_t length = Hex2dig(field(line, kLength));
    record.address = Hex4dig(field(line, kAddress));
    record.writes = length != 0;
    const unsigned sum =
        takeData(record, line, kData, length) + length + (record.address.value >> 8) + (record.address.value & 0xFFu);
    const std::size_t checksumAt = kData + 2 * record.byteCount;
    record.checksumBytes = 2;
    record.checksum = record.byteCount == length && line.size() >= checksumAt + 4 ? TextRecord::Checksum::Stated
                                                                                  : TextRecord::Checksum::LineEndsFirst;
    record.stated = Hex4dig(field(line, checksumAt)).value;
    record.expected = static_cast<std::uint16_t>(sum);
    if (record.writes) {
        ++state.records;
        return record;
    }
    record.countsRecords = true;
    record.countStated = record.address.value;
    record.countSeen = static_cast<std::uint32_t>(state.records);
    if (record.stated != record.expected)
        record.expected = record.address.value;
    return record;
}

// ";", the count, the address, the data and the four checksum digits.
bool whole(std::string_view line)
{
    if (isFiller(line))
        return true;
    line = pastNuls(line);
    return line.size() >= kData + 2 * std::size_t{Hex2dig(field(line, kLength))} + 4;
}

bool ends(std::string_view line)
{
    if (isFiller(line))
        return line.find(kXoff) != std::string_view::npos;
    line = pastNuls(line);
    return line.size() >= kData && Hex2dig(field(line, kLength)) == 0;
}

bool isRecord(std::string_view line)
{
    if (isFiller(line))
        return true;
    line = pastNuls(line);
    return !line.empty() && line.front() == ';';
}

// A record by its look: ";" and hex digits only (a comment line that starts
// with ";" has other characters).
bool recordLike(std::string_view line)
{
    line = trimEnd(pastNuls(line));
    return line.size() >= 2 && line.front() == ';' && allHexDigits(line.substr(1));
}

// ... as long as its count makes it, its checksum right.
bool wellFormed(std::string_view line)
{
    line = trimEnd(pastNuls(line));
    if (!recordLike(line) || line.size() != kData + 2 * std::size_t{Hex2dig(field(line, kLength))} + 4)
        return false;
    TextState state;
    const TextRecord record = decode(line, state);
    return record.stated == record.expected;
}

} // namespace

extern const TextSyntax kMosSyntax;
constexpr TextSyntax kMosSyntax = checkedSyntax({
    .isRecord = isRecord,
    .counts = counts,
    .decode = decode,
    .recordLike = recordLike,
    .wellFormed = wellFormed,
    .whole = whole,
    .ends = ends,
    .endRequired = true,
    .checkedFrom = 1,
});

} // namespace eprom
