// The format sniffer on any bytes: the first two input bytes split it into a
// file name (ending chosen from the known ones, or none) and the content.
// Beyond "no crash", it checks what makes the sniffer trustworthy: only the
// first 4 KiB count, a format found is that of a line of the head, and a
// record it accepts is no longer one after any single digit changes value
// (so the checksum is really checked).
#include "FuzzHarness.h"
#include "loaders/FormatGuess.h"
#include "loaders/Formats.h"
#include "loaders/TextRecord.h"

#include <string>
#include <string_view>

using namespace eprom;
using namespace eprom::fuzz;

namespace {

constexpr std::string_view kNames[] = {"image", "rom.hex", "ROM.S19", "rom.bin", "fw.elf", "out.hex/rom", ""};

char otherDigit(char c)
{
    const int value = hexDigitValue(c);
    return "0123456789ABCDEF"[(value + 1) & 15];
}

// A record the sniffer accepts stops being one when any digit of its bytes
// changes value: each changes one byte, and with it the checksum's sum.
void checkEveryDigitCounts(std::string_view line, FileFormat format)
{
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    const std::size_t firstDigit = formatRow(format).text->checkedFrom;
    if (firstDigit == 0)
        return; // no checksum: a changed digit may well be another record
    std::string changed(line);
    for (std::size_t i = firstDigit; i < changed.size(); ++i) {
        const char kept = changed[i];
        changed[i] = otherDigit(kept);
        expect(!formatOfRecord(changed).has_value(), "a record with one digit changed is no record");
        changed[i] = kept;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string_view name = size > 0 ? kNames[data[0] % std::size(kNames)] : "";
    const std::string_view head = size > 0 ? input.substr(1) : input;

    const std::optional<FileFormat> content = formatOfContent(head);
    expect(content == formatOfContent(head.substr(0, kFormatHeadBytes)), "only the first 4 KiB count");
    expect(content != FileFormat::Binary, "binary images have no mark");
    expect(looksLikeImage(head) == content.has_value(), "looksLikeImage is the content's verdict");

    if (content) {
        // The deciding line is one of the head's, and a record by itself.
        const TextSyntax& syntax = *formatRow(*content).text;
        bool found = false;
        std::string_view rest = head.substr(0, kFormatHeadBytes);
        if (rest.starts_with("\xEF\xBB\xBF")) // a UTF-8 byte order mark is passed over
            rest.remove_prefix(3);
        while (!found && !rest.empty()) {
            const std::size_t end = rest.find('\n');
            const std::string_view line = rest.substr(0, end);
            if (syntax.recordLike(line) && formatOfRecord(line) == content) {
                found = true;
                checkEveryDigitCounts(line, *content);
            }
            rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        }
        expect(found, "the format is that of a line of the head");
    }

    const FormatGuess guess = guessFormat(head, name);
    if (const std::optional<FileFormat> magic = formatOfMagic(head))
        expect(guess.format == magic && guess.elf == (magic == FileFormat::Elf) &&
                   guess.by == FormatGuess::By::Content,
               "a format's magic decides by the content");
    else if (content)
        expect(guess.by == FormatGuess::By::Content && guess.format == content, "the content comes first");
    else
        expect(guess.format == formatOfName(name) &&
                   guess.by == (guess.format ? FormatGuess::By::Name : FormatGuess::By::Nothing),
               "the name comes second");
    return 0;
}
