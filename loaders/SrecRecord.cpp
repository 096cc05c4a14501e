// Motorola S-records: "STCC<address><data>KK". The count CC covers the address
// bytes, the data bytes and the checksum. S1, S2 and S3 carry data with 16-,
// 24- and 32-bit addresses; the emulator sees the low 16 bits (the halved
// lane rule uses the whole address). S0 (header),
// S5/S6 (record counts) and S7/S8 (start addresses) are shown and counted but
// write nothing. S9 is skipped outright. Any other type character is read as
// S1. The checksum is the one's complement of the sum of the count, the
// address and the data bytes: decode() gives it as stated and as the bytes
// call for.
#include "loaders/HexFields.h"
#include "loaders/TextRecord.h"

#include <array>

namespace eprom {

namespace {

constexpr std::size_t kType = 1; // 0-based positions in the line
constexpr std::size_t kCount = 2;
constexpr std::size_t kAddress = 4;

struct RecordType {
    std::size_t addressBytes;
    bool data;
};

RecordType typeOf(char type)
{
    switch (type) {
    case '0': return {2, false};
    case '2': return {3, true};
    case '3': return {4, true};
    case '5': return {2, false};
    case '6': return {3, false};
    case '7': return {4, false};
    case '8': return {3, false};
    default: return {2, true}; // S1 and anything unknown
    }
}

bool counts(std::string_view line)
{
    return line.size() < 2 || line[kType] != '9';
}

TextRecord decode(std::string_view line, TextState&)
{
    const RecordType type = typeOf(line.size() > kType ? line[kType] : '1');
    const std::uint16_t count = Hex2dig(field(line, kCount));
    // The low four digits of the address field give the emulator address;
    // any digits above them only tell where the data starts.
    const std::size_t addressDigits = 2 * type.addressBytes;
    TextRecord record;
    record.address = Hex4dig(field(line, kAddress + addressDigits - 4));
    const std::string_view upper = field(line, kAddress).substr(0, addressDigits - 4);
    unsigned sum = count + (record.address.value >> 8) + (record.address.value & 0xFFu);
    for (std::size_t at = 0; at + 2 <= upper.size(); at += 2) {
        const std::uint16_t byte = Hex2dig(upper.substr(at, 2));
        record.high = (record.high << 8) | byte;
        sum += byte;
    }
    record.writes = type.data;
    const std::size_t overhead = type.addressBytes + 1; // address and checksum
    sum += takeData(record, line, kAddress + addressDigits, count > overhead ? count - overhead : 0);
    record.expected = static_cast<std::uint8_t>(~sum);
    return record;
}

// "S", the type, the count, and as many digit pairs as the count says.
bool whole(std::string_view line)
{
    return line.size() >= kAddress && line.size() >= kAddress + 2 * std::size_t{Hex2dig(field(line, kCount))};
}

bool ends(std::string_view line)
{
    return line.size() > kType && (line[kType] == '7' || line[kType] == '8' || line[kType] == '9');
}

bool isRecord(std::string_view line)
{
    return !line.empty() && line.front() == 'S';
}

bool recordLike(std::string_view line)
{
    return line.size() >= 2 && line[0] == 'S' && line[1] >= '0' && line[1] <= '9';
}

// Type 0-3 or 5-9; the count, then as many bytes as it says (the address,
// the data, the checksum), all summing to FF modulo 256.
bool wellFormed(std::string_view line)
{
    if (!recordLike(line))
        return false;
    // The address bytes of each type; 0 for the reserved S4.
    static constexpr std::array<std::size_t, 10> kAddressBytes{2, 2, 3, 4, 0, 2, 3, 4, 3, 2};
    const std::size_t addressBytes = kAddressBytes[static_cast<std::size_t>(line[1] - '0')];
    HexBytes bytes;
    return addressBytes != 0 && strictHexBytes(line.substr(2), bytes) && bytes.count >= 1 &&
           bytes.count == bytes.first + 1u && bytes.first >= addressBytes + 1 && bytes.sum == 0xFF;
}

} // namespace

extern const TextSyntax kMotorolaSyntax;
constexpr TextSyntax kMotorolaSyntax = checkedSyntax({
    .isRecord = isRecord,
    .counts = counts,
    .decode = decode,
    .recordLike = recordLike,
    .wellFormed = wellFormed,
    .whole = whole,
    .ends = ends,
    .endRequired = false,
    .checkedFrom = 2,
});

} // namespace eprom
