// TI-TXT, as TI's MSP430 tools and srec_cat write it: a line "@ADDR" (hex,
// any number of digits) starts a section at that address; the lines after
// it hold the section's bytes as hex fields separated by blanks, usually 16
// to a line, each going to the address after the last one's; "q" ends the
// file. There are no checksums. A field of one digit is a byte too, as
// srec_cat reads it.
//
// The running address is the reader's state (TextState::address): a data
// line's address is where the line before it ended. The emulator sees its
// low 16 bits; the halved lane rule uses the whole address.
//
// "@" lines are shown and counted like data and write nothing; "q" is
// skipped outright, as Intel HEX's end record is.
#include "loaders/HexFields.h"
#include "loaders/TextRecord.h"

namespace eprom {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool isEnd(std::string_view line)
{
    if (line.empty() || (line.front() != 'q' && line.front() != 'Q'))
        return false;
    for (const char c : line.substr(1))
        if (!isBlank(c))
            return false;
    return true;
}

bool isRecord(std::string_view line)
{
    return !line.empty() && (line.front() == '@' || hexDigitValue(line.front()) >= 0 || isEnd(line));
}

bool counts(std::string_view line)
{
    return !isEnd(line);
}

// The address of an "@" line: its low four digits as the emulator address
// (with their bad digits, as the other formats' address fields have them),
// and the digits above them.
TextRecord section(std::string_view line, TextState& state)
{
    std::string_view digits = line.substr(1);
    while (!digits.empty() && isBlank(digits.back()))
        digits.remove_suffix(1);
    char low[4] = {'0', '0', '0', '0'};
    const std::size_t lowDigits = digits.size() < 4 ? digits.size() : 4;
    digits.substr(digits.size() - lowDigits).copy(low + 4 - lowDigits, lowDigits);
    TextRecord record;
    record.checksum = TextRecord::Checksum::NoneInFormat;
    record.address = Hex4dig(std::string_view(low, 4));
    for (const char c : digits.substr(0, digits.size() - lowDigits)) {
        const int value = hexDigitValue(c);
        record.high = (record.high << 4) | static_cast<std::uint32_t>(value > 0 ? value : 0);
    }
    state.address = (record.high << 16) | record.address.value;
    return record;
}

TextRecord decode(std::string_view line, TextState& state)
{
    if (line.front() == '@')
        return section(line, state);
    TextRecord record;
    record.checksum = TextRecord::Checksum::NoneInFormat;
    if (isEnd(line))
        return record;
    record.writes = true;
    record.address.value = static_cast<std::uint16_t>(state.address);
    record.high = state.address >> 16;
    std::size_t at = 0;
    while (at < line.size() && record.byteCount < record.data.size()) {
        if (isBlank(line[at])) {
            ++at;
            continue;
        }
        std::size_t end = at;
        unsigned value = 0;
        bool good = true;
        for (; end < line.size() && !isBlank(line[end]); ++end) {
            const int digit = hexDigitValue(line[end]);
            good = good && digit >= 0;
            value = 16 * value + static_cast<unsigned>(digit > 0 ? digit : 0);
        }
        good = good && end - at <= 2;
        record.data[record.byteCount++] = good ? static_cast<std::uint8_t>(value) : 0;
        record.badBytes = static_cast<std::uint16_t>(record.badBytes + (good ? 0 : 1));
        at = end;
    }
    record.announced = record.byteCount;
    state.address += static_cast<std::uint32_t>(record.byteCount);
    return record;
}

// A data line whose last field is one digit may have been cut in the
// middle of a byte; "@" without digits has lost its address.
bool whole(std::string_view line)
{
    if (line.front() == '@')
        return line.size() > 1;
    if (isEnd(line))
        return true;
    return line.size() >= 2 && !isBlank(line[line.size() - 2]);
}

// A section's start by its look: "@" and hex digits, nothing else.
bool recordLike(std::string_view line)
{
    line = trimEnd(line);
    return line.size() >= 2 && line.front() == '@' && allHexDigits(line.substr(1));
}

// ... of at most eight digits. The format has no checksum to prove more.
bool wellFormed(std::string_view line)
{
    return recordLike(line) && line.size() <= 9;
}

} // namespace

extern const TextSyntax kTiTxtSyntax;
constexpr TextSyntax kTiTxtSyntax = checkedSyntax({
    .isRecord = isRecord,
    .counts = counts,
    .decode = decode,
    .recordLike = recordLike,
    .wellFormed = wellFormed,
    .whole = whole,
    .ends = isEnd,
    .endRequired = true,
});

} // namespace eprom
