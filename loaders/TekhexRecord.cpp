// Tektronix Extended hex: "%LLTCC<N><address><data>". LL counts the
// characters after the "%"; T is the type: 6 data, 8 termination (its
// address the start address, no data), 3 a symbol record (GNU objcopy
// writes them: section names and symbols, no data). CC is the checksum:
// the sum, modulo 256, of the values of every character after the "%" but
// the checksum's own two, where 0-9 are 0-9, A-Z 10-35, $ 36, % 37, . 38,
// _ 39 and a-z 40-65. N is one hex digit, the address's count of digits (0
// for 16); the address follows in that many digits, then the data as hex
// pairs. The emulator sees the address's low 16 bits; the halved lane rule
// uses the digits above them too.
//
// Symbol records are shown and counted and write nothing, as an S0 header
// is; the termination record is skipped outright, as Intel HEX's end
// record is. Tools leave it out (srec_cat writes it only with a start
// address), so its absence tells nothing.
#include "loaders/HexFields.h"
#include "loaders/TextRecord.h"

#include <array>

namespace eprom {

namespace {

constexpr std::size_t kLength = 1; // 0-based positions in the line
constexpr std::size_t kType = 3;
constexpr std::size_t kChecksum = 4;
constexpr std::size_t kAddressDigits = 6;
constexpr std::size_t kAddress = 7;

constexpr std::array<std::uint8_t, 256> kCharValue = [] {
    std::array<std::uint8_t, 256> value{};
    for (int c = '0'; c <= '9'; ++c)
        value[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - '0');
    for (int c = 'A'; c <= 'Z'; ++c)
        value[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - 'A' + 10);
    value['$'] = 36;
    value['%'] = 37;
    value['.'] = 38;
    value['_'] = 39;
    for (int c = 'a'; c <= 'z'; ++c)
        value[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - 'a' + 40);
    return value;
}();

char typeOf(std::string_view line)
{
    return line.size() > kType ? line[kType] : '\0';
}

bool counts(std::string_view line)
{
    return typeOf(line) != '8';
}

// The record's characters after the "%", as many as its length says and
// the line holds.
std::string_view body(std::string_view line)
{
    return field(line, kLength).substr(0, Hex2dig(field(line, kLength)));
}

TextRecord decode(std::string_view line, TextState&)
{
    TextRecord record;
    const std::string_view chars = body(line);
    const std::size_t length = Hex2dig(field(line, kLength));
    record.writes = typeOf(line) == '6';
    record.checksumFirst = true;
    record.checksum = chars.size() == length && length >= kChecksum + 1 ? TextRecord::Checksum::Stated
                                                                        : TextRecord::Checksum::LineEndsFirst;
    record.stated = Hex2dig(field(line, kChecksum));
    unsigned sum = 0;
    for (std::size_t i = 0; i < chars.size(); ++i)
        if (i + kLength != kChecksum && i + kLength != kChecksum + 1)
            sum += kCharValue[static_cast<unsigned char>(chars[i])];
    record.expected = static_cast<std::uint8_t>(sum);
    // A symbol record holds names where the others have their address.
    if (!record.writes && typeOf(line) != '8') {
        record.digitsThroughout = false;
        return record;
    }
    const int n = line.size() > kAddressDigits ? hexDigitValue(line[kAddressDigits]) : 0;
    const std::size_t digits = n == 0 ? 16 : n > 0 ? static_cast<std::size_t>(n) : 1;
    // The low four digits of the address, left-filled with zeros where it
    // has fewer; the digits above them only tell where the data lies.
    const std::string_view address = field(line, kAddress).substr(0, digits);
    char low[4] = {'0', '0', '0', '0'};
    const std::size_t lowDigits = address.size() < 4 ? address.size() : 4;
    address.substr(address.size() - lowDigits).copy(low + 4 - lowDigits, lowDigits);
    record.address = Hex4dig(std::string_view(low, 4));
    for (const char c : address.substr(0, address.size() - lowDigits))
        record.high = (record.high << 4) | kHexDigitOrZero[static_cast<unsigned char>(c)];
    const std::size_t header = kAddress - kLength + digits; // length, type, checksum, N, address
    const std::size_t dataDigits = record.writes && length > header ? length - header : 0;
    takeData(record, line.substr(0, kLength + chars.size()), kAddress + digits, dataDigits / 2);
    record.announced = dataDigits / 2;
    record.checksum = chars.size() == length && length >= kChecksum + 1 ? TextRecord::Checksum::Stated
                                                                        : TextRecord::Checksum::LineEndsFirst;
    record.stated = Hex2dig(field(line, kChecksum));
    return record;
}

bool whole(std::string_view line)
{
    return line.size() > kLength + 1 && line.size() >= kLength + Hex2dig(field(line, kLength));
}

bool ends(std::string_view line)
{
    return typeOf(line) == '8';
}

bool isRecord(std::string_view line)
{
    return !line.empty() && line.front() == '%';
}

// A record by its look: "%", two hex digits of length and a type digit (3,
// 6 or 8).
bool recordLike(std::string_view line)
{
    line = trimEnd(line);
    const char type = typeOf(line);
    return line.size() > kType && line.front() == '%' && allHexDigits(line.substr(kLength, 2)) &&
           (type == '3' || type == '6' || type == '8');
}

// The fields after the checksum: a symbol record's any of the format's
// characters; else the address's digit count, as many address digits, and
// the data in pairs (none in a termination record).
bool fieldsFit(std::string_view line)
{
    const std::string_view rest = line.substr(kChecksum);
    if (typeOf(line) == '3') {
        for (const char c : rest)
            if (kCharValue[static_cast<unsigned char>(c)] == 0 && c != '0')
                return false;
        return true;
    }
    if (!allHexDigits(rest))
        return false;
    const int n = hexDigitValue(line[kAddressDigits]);
    const std::size_t digits = n == 0 ? 16 : static_cast<std::size_t>(n);
    if (line.size() < kAddress + digits)
        return false;
    const std::size_t dataDigits = line.size() - kAddress - digits;
    return typeOf(line) == '8' ? dataDigits == 0 : dataDigits % 2 == 0;
}

// ... as long as its length says, its fields in order, its checksum right.
bool wellFormed(std::string_view line)
{
    // The checksum's two characters are hex digits in every record type
    // (a symbol record's other characters need not be).
    if (!recordLike(line) || line.size() != kLength + Hex2dig(field(line, kLength)) || line.size() <= kAddressDigits ||
        !allHexDigits(line.substr(kChecksum, 2)) || !fieldsFit(line))
        return false;
    TextState state;
    const TextRecord record = decode(line, state);
    return record.stated == record.expected;
}

} // namespace

extern const TextSyntax kTekhexSyntax;
constexpr TextSyntax kTekhexSyntax = checkedSyntax({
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
