#include "loaders/FormatGuess.h"

#include "loaders/HexFields.h"

#include <array>
#include <cstdint>

namespace eprom {

namespace {

// The line without its CR and the blanks an editor may leave before it.
std::string_view trimEnd(std::string_view line)
{
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    return line;
}

// The bytes that the hex pairs of `digits` make, summed modulo 256, and how
// many there are; none when a character is no hex digit or one is left over.
struct HexBytes {
    std::size_t count = 0;
    unsigned sum = 0;
    unsigned first = 0; // the first byte (a record's length or count)
    unsigned fourth = 0;
};

std::optional<HexBytes> hexBytes(std::string_view digits)
{
    if (digits.size() % 2 != 0)
        return std::nullopt;
    HexBytes bytes;
    for (std::size_t at = 0; at < digits.size(); at += 2) {
        const int high = hexDigitValue(digits[at]);
        const int low = hexDigitValue(digits[at + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        const auto byte = static_cast<unsigned>(16 * high + low);
        if (bytes.count == 0)
            bytes.first = byte;
        if (bytes.count == 3)
            bytes.fourth = byte;
        bytes.sum = (bytes.sum + byte) & 0xFF;
        ++bytes.count;
    }
    return bytes;
}

bool isIntelRecord(std::string_view line)
{
    const std::optional<HexBytes> bytes = hexBytes(line.substr(1));
    // Length, two address bytes, type, the data, checksum.
    return bytes && bytes->count >= 5 && bytes->count == bytes->first + 5u && bytes->fourth <= 5 && bytes->sum == 0;
}

bool isSrecRecord(std::string_view line)
{
    if (line.size() < 2)
        return false;
    // The address bytes of each type; 0 for the reserved S4 and anything else.
    static constexpr std::array<std::size_t, 10> kAddressBytes{2, 2, 3, 4, 0, 2, 3, 4, 3, 2};
    const char type = line[1];
    if (type < '0' || type > '9' || kAddressBytes[static_cast<std::size_t>(type - '0')] == 0)
        return false;
    const std::size_t addressBytes = kAddressBytes[static_cast<std::size_t>(type - '0')];
    const std::optional<HexBytes> bytes = hexBytes(line.substr(2));
    // The count, then as many bytes as it says: the address, the data, the
    // checksum.
    return bytes && bytes->count >= 1 && bytes->count == bytes->first + 1u && bytes->first >= addressBytes + 1 &&
           bytes->sum == 0xFF;
}

bool isDecimal(char c)
{
    return c >= '0' && c <= '9';
}

// A line that means to be a record, well-formed or not.
bool recordLike(std::string_view line)
{
    if (line.size() < 2)
        return false;
    return (line[0] == ':' && hexDigitValue(line[1]) >= 0) || (line[0] == 'S' && isDecimal(line[1]));
}

// Text, as a header or comment line of a tool is: no NUL, no control
// character but tab, CR, form feed and vertical tab. Bytes from 0x80 on
// pass (UTF-8).
bool isText(std::string_view line)
{
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t' && c != '\r' && c != '\f' && c != '\v') || byte == 0x7F)
            return false;
    }
    return true;
}

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool endsWith(std::string_view name, std::string_view ending)
{
    if (name.size() < ending.size())
        return false;
    const std::string_view tail = name.substr(name.size() - ending.size());
    for (std::size_t i = 0; i < ending.size(); ++i)
        if (lower(tail[i]) != ending[i])
            return false;
    return true;
}

} // namespace

std::optional<FileFormat> formatOfRecord(std::string_view line)
{
    line = trimEnd(line);
    if (line.empty())
        return std::nullopt;
    if (line.front() == ':' && isIntelRecord(line))
        return FileFormat::IntelHex;
    if (line.front() == 'S' && isSrecRecord(line))
        return FileFormat::Motorola;
    return std::nullopt;
}

std::optional<FileFormat> formatOfContent(std::string_view head)
{
    head = head.substr(0, kFormatHeadBytes);
    if (head.starts_with("\xEF\xBB\xBF")) // a UTF-8 byte order mark, which the loader passes over
        head.remove_prefix(3);
    while (!head.empty()) {
        const std::size_t end = head.find('\n');
        const std::string_view line = head.substr(0, end);
        if (recordLike(line))
            return formatOfRecord(line);
        if (!isText(line))
            return std::nullopt;
        if (end == std::string_view::npos)
            break;
        head.remove_prefix(end + 1);
    }
    return std::nullopt;
}

std::optional<FileFormat> formatOfName(std::string_view name)
{
    if (const std::size_t slash = name.rfind('/'); slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    struct Ending {
        std::string_view text;
        FileFormat format;
    };
    static constexpr Ending kEndings[] = {
        {".hex", FileFormat::IntelHex},  {".ihx", FileFormat::IntelHex}, {".ihex", FileFormat::IntelHex},
        {".s19", FileFormat::Motorola},  {".s28", FileFormat::Motorola}, {".s37", FileFormat::Motorola},
        {".srec", FileFormat::Motorola}, {".mot", FileFormat::Motorola}, {".bin", FileFormat::Binary},
        {".rom", FileFormat::Binary},    {".img", FileFormat::Binary},   {".raw", FileFormat::Binary},
    };
    for (const Ending& ending : kEndings)
        if (name.size() > ending.text.size() && endsWith(name, ending.text))
            return ending.format;
    return std::nullopt;
}

bool isElfObject(std::string_view head)
{
    return head.size() >= 4 && head[0] == '\x7F' && head.substr(1, 3) == "ELF";
}

bool looksLikeImage(std::string_view head)
{
    return formatOfContent(head).has_value();
}

FormatGuess guessFormat(std::string_view head, std::string_view name)
{
    if (isElfObject(head))
        return {FileFormat::Elf, FormatGuess::By::Content, true};
    if (const std::optional<FileFormat> format = formatOfContent(head))
        return {format, FormatGuess::By::Content, false};
    if (const std::optional<FileFormat> format = formatOfName(name))
        return {format, FormatGuess::By::Name, false};
    return {};
}

std::string_view encodingOf(std::string_view head)
{
    if (head.starts_with("\x1F\x8B"))
        return "gzip data";
    if (head.starts_with("PK\x03\x04"))
        return "zip data";
    if (head.starts_with(std::string_view("\xFD"
                                          "7zXZ\0",
                                          6)))
        return "xz data";
    if (head.starts_with("BZh"))
        return "bzip2 data";
    if (head.starts_with("\xFF\xFE") || head.starts_with("\xFE\xFF"))
        return "UTF-16 text";
    // Without a mark: ASCII characters with a NUL byte before or after each.
    if (head.size() >= 4 && ((head[0] != '\0' && head[1] == '\0' && head[2] != '\0' && head[3] == '\0') ||
                             (head[0] == '\0' && head[1] != '\0' && head[2] == '\0' && head[3] != '\0')))
        return "UTF-16 text";
    return {};
}

std::string_view formatName(FileFormat format)
{
    switch (format) {
    case FileFormat::IntelHex: return "Intel HEX";
    case FileFormat::Motorola: return "Motorola S-record";
    case FileFormat::Binary: return "binary";
    case FileFormat::Elf: return "ELF";
    }
    return "";
}

std::string_view formatOption(FileFormat format)
{
    switch (format) {
    case FileFormat::IntelHex: return "ihex";
    case FileFormat::Motorola: return "srec";
    case FileFormat::Binary: return "bin";
    case FileFormat::Elf: return "elf";
    }
    return "";
}

} // namespace eprom
