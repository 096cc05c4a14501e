// Tektronix hex: "/AAAALLHH<data>DD". AAAA is the 16-bit load address, LL
// the count of data bytes, HH the first checksum: the sum, modulo 256, of
// the six digits' values of the address and the count. DD, after the data,
// is the second: the sum of the data's digit values. A record of count 00
// is the termination record ("/AAAA00HH", AAAA the start address), with the
// first checksum only; it is skipped outright, as Intel HEX's end record is,
// and tools leave it out (srec_cat writes it only with a start address), so
// its absence tells nothing.
//
// decode() gives one checksum as stated and as the bytes call for: the
// first where it is wrong (or the line ends before it), else the second.
#include "loaders/HexFields.h"
#include "loaders/TextRecord.h"

namespace eprom {

namespace {

constexpr std::size_t kAddress = 1; // 0-based positions in the line
constexpr std::size_t kCount = 5;
constexpr std::size_t kHeaderSum = 7;
constexpr std::size_t kData = 9;

unsigned digitSum(std::string_view digits)
{
    unsigned sum = 0;
    for (const char c : digits)
        sum += kHexDigitOrZero[static_cast<unsigned char>(c)];
    return sum;
}

bool counts(std::string_view line)
{
    return Hex2dig(field(line, kCount)) != 0;
}

TextRecord decode(std::string_view line, TextState&)
{
    TextRecord record;
    const std::uint16_t count = Hex2dig(field(line, kCount));
    record.address = Hex4dig(field(line, kAddress));
    record.writes = count != 0;
    takeData(record, line, kData, count);
    unsigned dataSum = 0;
    for (std::size_t i = 0; i < record.byteCount; ++i)
        dataSum += (record.data[i] >> 4) + (record.data[i] & 0xFu);
    record.expected = static_cast<std::uint8_t>(dataSum);
    const auto headerExpected = static_cast<std::uint8_t>(digitSum(field(line, kAddress).substr(0, 6)));
    const bool hasHeader = line.size() >= kData;
    const std::uint16_t headerStated = Hex2dig(field(line, kHeaderSum));
    if (!hasHeader || headerStated != headerExpected || count == 0) {
        record.checksum = hasHeader ? TextRecord::Checksum::Stated : TextRecord::Checksum::LineEndsFirst;
        record.stated = headerStated;
        record.expected = headerExpected;
    }
    return record;
}

// "/", the address, the count, the first checksum, and where the count is
// not zero the data and the second.
bool whole(std::string_view line)
{
    const std::size_t count = Hex2dig(field(line, kCount));
    return line.size() >= kData + (count == 0 ? 0 : 2 * count + 2);
}

bool ends(std::string_view line)
{
    return line.size() >= kData && Hex2dig(field(line, kCount)) == 0;
}

bool isRecord(std::string_view line)
{
    return !line.empty() && line.front() == '/';
}

// A record by its look: "/" and hex digits only.
bool recordLike(std::string_view line)
{
    line = trimEnd(line);
    return line.size() >= 2 && line.front() == '/' && allHexDigits(line.substr(1));
}

// ... as long as its count makes it, both checksums right.
bool wellFormed(std::string_view line)
{
    const std::size_t count = Hex2dig(field(line, kCount));
    if (!recordLike(line) || line.size() != kData + (count == 0 ? 0 : 2 * count + 2))
        return false;
    TextState state;
    const TextRecord record = decode(line, state);
    return record.checksum == TextRecord::Checksum::Stated && record.stated == record.expected;
}

} // namespace

extern const TextSyntax kTektronixSyntax;
constexpr TextSyntax kTektronixSyntax = checkedSyntax({
    .isRecord = isRecord,
    .counts = counts,
    .decode = decode,
    .recordLike = recordLike,
    .wellFormed = wellFormed,
    .whole = whole,
    .ends = ends,
    .endRequired = false,
    .checkedFrom = 1,
});

} // namespace eprom
