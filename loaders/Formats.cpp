// The table of image formats: one row per FileFormat, in the enum's order.
// A new format is a reader (its own file, with its TextSyntax for a text
// format), a value in FileFormat (LoadKinds.h) and a row here; the checks
// below make a missing or misplaced row, or a row without a field it
// needs, a compile error.
#include "loaders/Formats.h"

#include "loaders/ElfImage.h"
#include "loaders/FormatGuess.h"
#include "loaders/ImageReader.h"
#include "loaders/TextRecord.h"

#include <cassert>
#include <string>

namespace eprom {

// The reader files' record syntaxes.
extern const TextSyntax kIntelHexSyntax;
// A const at namespace scope has internal linkage unless declared extern. The rows below need only
// the addresses of these objects, which are constants even though the contents are defined
// elsewhere.
extern const TextSyntax kMotorolaSyntax;

namespace {

// Puts isElfObject behind the row's `magic` pointer, so formatOfMagic and direct callers of
// isElfObject apply one test.
bool elfMagic(std::string_view head)
{
    return isElfObject(head);
}

// clang-format off
constexpr FormatRow kFormatRows[] = {
    {
        .format = FileFormat::IntelHex,
        .option = "ihex",
        .name = "Intel HEX", .article = "an", .heldAs = "an Intel HEX",
        .endings = {".hex", ".ihx", ".ihex"},
        .texts = {{
            {"  Line", "Intelhex Format Error Line ", "end of intelhex "},
            {"  Line", "Intelhex Format Error  Line ", "End Of Intelhex Even "},
            {"  Line", "Intelhex Format Error  Line ", "End Of Intelhex Odd"},
        }},
        .button = &Setup::ButHex,
        .read = readText,
        .text = &kIntelHexSyntax,
        .recognised = Recognised::ByRecord,
        .checksums = true,
    },
    {
        .format = FileFormat::Motorola,
        .option = "srec",
        .name = "Motorola S-record", .article = "a", .heldAs = "an S-record",
        .endings = {".s19", ".s28", ".s37", ".srec", ".mot"},
        .texts = {{
            {"  Line", "Moto Hex Format Error  Line ", "End Of Motorola File"},
            {"  Line", "Moto Hex Format Error  Line ", "End Of Motorola Even File"},
            {"  Line", "Moto Hex Format Error  Line ", "End Of Motorola ode File"},
        }},
        .button = &Setup::butmot,
        .read = readText,
        .text = &kMotorolaSyntax,
        .recognised = Recognised::ByRecord,
        .checksums = true,
    },
    {
        .format = FileFormat::Binary,
        .option = "bin", .alias = "binary",
        .name = "binary", .article = "a", .heldAs = "a binary",
        .endings = {".bin", ".rom", ".img", ".raw"},
        .texts = {{
            {"  Byte", "", "End Of Obj File"},
            {"  Byte", "", "End Of ObjFile Even"},
            {"  Byte", "", "End Of ObjFile Odd"},
        }},
        .button = &Setup::butbin,
        .read = readBinary,
        .recognised = Recognised::ByName,
    },
    {
        // A linker's output, whose loadable segments are the image
        // (ElfImage.h). It counts the bytes it writes, as a binary image
        // does, and its end texts follow the binary family's.
        .format = FileFormat::Elf,
        .option = "elf",
        .name = "ELF", .article = "an", .heldAs = "an ELF",
        .texts = {{
            {"  Byte", "", "End Of Elf File"},
            {"  Byte", "", "End Of ElfFile Even"},
            {"  Byte", "", "End Of ElfFile Odd"},
        }},
        .read = readElf,
        .recognised = Recognised::ByMagic,
        .magic = elfMagic,
        .whole = elfIsWhole,
    },
};
// clang-format on

constexpr std::size_t kRowCount = std::size(kFormatRows);
// Count doubles as the number of formats, so it must stay the last value of the enum. This catches
// a missing or surplus row; rowsComplete catches rows in the wrong order.
static_assert(kRowCount == static_cast<std::size_t>(FileFormat::Count), "every format has exactly one row");

constexpr bool answersTo(const FormatRow& row, std::string_view name)
{
    // Most rows have an empty alias, so without the first test an empty name would answer to the
    // Intel HEX row. The comparison is case-sensitive.
    return !name.empty() && (name == row.option || name == row.alias);
}

// Row i is the format of value i, and holds every field its kind needs.
consteval bool rowsComplete()
{
    // A throw cannot be evaluated at compile time, so reaching one of those below stops the build.
    // None of this runs in the program.
    for (std::size_t i = 0; i < kRowCount; ++i) {
        const FormatRow& row = kFormatRows[i];
        // formatRow uses the enum value as an index, so a misplaced row would hand out another
        // format's reader and texts.
        if (static_cast<std::size_t>(row.format) != i)
            throw "the rows are not in FileFormat's order";
        // shortName cuts heldAs after its first blank: "an S-record" has it at position 2 and
        // gives "S-record". A blank at position 0 would mean that the article is missing.
        if (row.option.empty() || row.name.empty() || row.article.empty() || row.heldAs.find(' ') == 0 ||
            row.heldAs.find(' ') == std::string_view::npos)
            throw "a row has no --format name or message name";
        if (!given(row.read))
            throw "a row has no reader";
        // The last test compares two truths and throws when they differ. A text row with an error
        // text passes (true, true), as does the binary row without one (false, false); a text row
        // with an empty error text fails.
        for (const LoaderTexts& texts : row.texts)
            if (texts.progressWord.empty() || texts.endText.empty() || given(row.text) != !texts.formatError.empty())
                throw "a row's loader texts are missing (a text format has a format error text, no other has)";
        // The guessing code looks at the `text` and `magic` pointers, not at `recognised`, so this
        // check and the next keep the two in step.
        if ((row.recognised == Recognised::ByRecord) != given(row.text))
            throw "a text format is told by its records, and only a text format";
        if ((row.recognised == Recognised::ByMagic) != given(row.magic))
            throw "a format told by its magic needs the magic, and no other has one";
        // Endings are filled from the front, so the first place tells whether there are any.
        // Without one, formatOfName could not find the row.
        if (row.recognised == Recognised::ByName && row.endings[0].empty())
            throw "a format told by its name only needs a file ending";
        if (given(row.text) && given(row.whole))
            throw "a text format's finished file is its syntax's";
        if (!given(row.text) && row.checksums)
            throw "only text records carry checksums";
        // Comparing with earlier rows alone covers each pair once. An empty alias passes, since
        // answersTo refuses empty names. A name used twice would make formatNamed return the
        // earlier row and hide the later one.
        for (std::size_t j = 0; j < i; ++j)
            if (answersTo(kFormatRows[j], row.option) || answersTo(kFormatRows[j], row.alias))
                throw "two rows have one --format name";
    }
    return true;
}
static_assert(rowsComplete());

} // namespace

std::span<const FormatRow> formatRows()
{
    // The array has static storage, so the span and references to its rows stay valid for the
    // whole run.
    return kFormatRows;
}

const FormatRow& formatRow(FileFormat format)
{
    // FileFormat::Count, which a default-made FormatRow holds, is one past the last row and must
    // not be passed.
    assert(static_cast<std::size_t>(format) < kRowCount);
    return kFormatRows[static_cast<std::size_t>(format)];
}

const LoaderTexts& loaderTexts(FileFormat format, ByteLane lane)
{
    // The lane's enum value is the index, so ByteLane's order must match the order of the texts in
    // each row: all, even, odd.
    return formatRow(format).textsOf(lane);
}

std::optional<FileFormat> formatNamed(std::string_view name)
{
    // rowsComplete has ruled out shared names, so at most one row can answer.
    for (const FormatRow& row : kFormatRows)
        if (answersTo(row, name))
            return row.format;
    return std::nullopt;
}

std::string formatChoices(std::string_view separator, std::string_view last)
{
    std::string text;
    for (std::size_t i = 0; i < kRowCount; ++i) {
        // `last` replaces the separator before the final option only. With four rows that is i =
        // 3; passing "|" for both gives "ihex|srec|bin|elf".
        if (i > 0)
            text += i + 1 == kRowCount ? last : separator;
        text += kFormatRows[i].option;
    }
    return text;
}

std::string formatEndings(std::string_view between)
{
    std::string text;
    for (const FormatRow& row : kFormatRows) {
        // Each row's endings are gathered first, so that a row without any adds no `between`: the
        // ELF row leaves the text ending in ".raw", not in ", ".
        std::string own;
        for (std::string_view ending : row.endings)
            if (!ending.empty())
                own += (own.empty() ? "" : " ") + std::string(ending);
        if (!own.empty())
            text += (text.empty() ? "" : std::string(between)) + own;
    }
    return text;
}

} // namespace eprom
