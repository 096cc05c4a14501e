// Intel HEX: ":LLAAAATT<data>CC". The length LL counts data bytes; the address
// AAAA is the 16-bit load address. Only type 00 carries data. Extended and
// start address records (02, 03, 04, 05) are shown and counted like data but
// write nothing, and every data record is placed by its own 16-bit address:
// an emulator window is 64 KiB, so extended addresses select nothing there.
// Only the halved lane rule, where two emulators share a 128 KiB image,
// places data by the full address that 02 and 04 records make; after an 02
// record, as on the 8086, a record's address wraps within the segment's
// 64 KiB.
// The checksum is the two's complement of the sum of every byte before it,
// from the length on: decode() gives it as stated and as the bytes call for.
#include "loaders/HexFields.h"
#include "loaders/TextRecord.h"

namespace eprom {

namespace {

constexpr std::size_t kLength = 1; // 0-based positions in the line
constexpr std::size_t kAddress = 3;
constexpr std::size_t kType = 7;
constexpr std::size_t kData = 9;

bool counts(std::string_view line)
{
    // A record of length 00 (the end-of-file record among them) is skipped
    // outright: not shown, not counted, its address not parsed.
    return Hex2dig(field(line, kLength)) != 0;
}

TextRecord decode(std::string_view line, TextState&)
{
    TextRecord record;
    const std::uint16_t length = Hex2dig(field(line, kLength));
    record.address = Hex4dig(field(line, kAddress));
    const std::string_view type = field(line, kType).substr(0, 2);
    record.writes = type == "00";
    const unsigned sum = takeData(record, line, kData, length) + length + (record.address.value >> 8) +
                         (record.address.value & 0xFFu) + Hex2dig(type);
    record.expected = static_cast<std::uint8_t>(0x100u - (sum & 0xFFu));
    // Extended segment (02: base = value * 16) and linear (04: base =
    // value * 65536) addresses place the data records after them.
    if ((type == "02" || type == "04") && record.byteCount >= 2) {
        const std::uint32_t value = (std::uint32_t{record.data[0]} << 8) | record.data[1];
        record.setsBase = true;
        record.base = type == "02" ? value << 4 : value << 16;
        record.segment = type == "02";
    }
    return record;
}

// ":", the length, the address, the type, the data and the checksum.
bool whole(std::string_view line)
{
    return line.size() >= kAddress && line.size() >= kData + 2 * std::size_t{Hex2dig(field(line, kLength))} + 2;
}

bool ends(std::string_view line)
{
    return field(line, kType).substr(0, 2) == "01";
}

bool isRecord(std::string_view line)
{
    return !line.empty() && line.front() == ':';
}

bool recordLike(std::string_view line)
{
    return line.size() >= 2 && line[0] == ':' && hexDigitValue(line[1]) >= 0;
}

// Length, two address bytes, type 00 to 05, the data, a checksum that makes
// the sum of them all 0 modulo 256.
bool wellFormed(std::string_view line)
{
    HexBytes bytes;
    return isRecord(line) && strictHexBytes(line.substr(1), bytes) && bytes.count >= 5 &&
           bytes.count == bytes.first + 5u && bytes.fourth <= 5 && bytes.sum == 0;
}

} // namespace

extern const TextSyntax kIntelHexSyntax;
constexpr TextSyntax kIntelHexSyntax = checkedSyntax({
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
