/*
 * Guesses an image's format from the start of its content and from its file name, by asking the
 * rows of the format table in turn. guessFormat tries the magic number, then the first record-like
 * line, then the name's ending, and the first to answer wins. A broken first record gives no
 * content format, so the name decides. encodingOf stands apart: it names compressed or UTF-16 data
 * and takes no part in the guess. Nothing here keeps state, so the calls may come in any order.
 */
#include "loaders/FormatGuess.h"

#include "loaders/Formats.h"
#include "loaders/TextRecord.h"

namespace eprom {

namespace {

// Text, as a header or comment line of a tool is: no NUL, no control
// character but tab, CR, form feed and vertical tab. Bytes from 0x80 on
// pass (UTF-8).
bool isText(std::string_view line)
{
    for (const char c : line) {
        // Where char is signed, a byte from 0x80 on is negative and would count as below 0x20; the
        // cast lets it pass.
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

// Only the name is folded to lower case, so `ending` must already be lower case: "ROM.HEX" ends
// with ".hex".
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

// The row whose records the line means to be, well-formed or not.
const FormatRow* recordLikeOf(std::string_view line)
{
    for (const FormatRow& row : formatRows())
        if (row.text != nullptr && row.text->recordLike(line))
            return &row;
    return nullptr;
}

} // namespace

std::optional<FileFormat> formatOfRecord(std::string_view line)
{
    line = trimEnd(line);
    for (const FormatRow& row : formatRows())
        if (row.text != nullptr && row.text->wellFormed(line))
            return row.format;
    return std::nullopt;
}

std::optional<FileFormat> formatOfContent(std::string_view head)
{
    // The cut comes before the byte order mark is taken off, so the mark counts towards the limit.
    // A line that crosses the limit is judged by the part inside it.
    head = head.substr(0, kFormatHeadBytes);
    if (head.starts_with("\xEF\xBB\xBF")) // a UTF-8 byte order mark, which the loader passes over
        head.remove_prefix(3);
    while (!head.empty()) {
        const std::size_t end = head.find('\n');
        const std::string_view line = head.substr(0, end);
        // Asked before isText, so a record-like line decides even when it holds a control
        // character.
        if (const FormatRow* row = recordLikeOf(line)) {
            // In a file with CR LF line ends the CR is still on the line here.
            const std::string_view record = trimEnd(line);
            return row->text->wellFormed(record) ? std::optional(row->format) : std::nullopt;
        }
        if (!isText(line))
            return std::nullopt;
        // Without this break, npos + 1 would wrap to 0, remove nothing and loop forever.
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
    // Unused places in `endings` are empty and would match every name. The name must be longer
    // than the ending, so a file called just ".hex" has none.
    for (const FormatRow& row : formatRows())
        for (const std::string_view ending : row.endings)
            if (!ending.empty() && name.size() > ending.size() && endsWith(name, ending))
                return row.format;
    return std::nullopt;
}

std::optional<FileFormat> formatOfMagic(std::string_view head)
{
    for (const FormatRow& row : formatRows())
        if (row.magic != nullptr && row.magic(head))
            return row.format;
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
    if (const std::optional<FileFormat> format = formatOfMagic(head))
        return {format, FormatGuess::By::Content, format == FileFormat::Elf};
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
    // The explicit length keeps the closing NUL in the comparison. The literal is split because
    // "\xFD7" would read as one longer hex escape.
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
    return formatRow(format).name;
}

std::string_view formatOption(FileFormat format)
{
    return formatRow(format).option;
}

} // namespace eprom
