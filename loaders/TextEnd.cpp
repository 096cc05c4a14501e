#include "loaders/TextEnd.h"

#include "loaders/ImageFile.h"
#include "loaders/LineReader.h"
#include "loaders/TextRecord.h"

#include <memory>

namespace eprom {

void TextEnd::see(const TextFormat& format, std::string_view line, bool lineEnded)
{
    // Blank lines and stray text are no records; only a record has a count
    // to fall short of.
    if (line.empty() || line.front() != format.start)
        return;
    lastIsEnd = format.ends(line);
    endRecord = endRecord || lastIsEnd;
    // Only the last line of a file can lack its line end.
    if (!lineEnded && !format.whole(line))
        cutLine = true;
    else
        anyRecord = true;
}

TextEnd::Sign TextEnd::sign(const TextFormat& format) const
{
    if (cutLine)
        return Sign::CutLine;
    if (format.endRequired && !endRecord)
        return Sign::NoEndRecord;
    return Sign::None;
}

const TextFormat* textFormatOf(FileFormat format)
{
    switch (format) {
    case FileFormat::IntelHex: return &kIntelHex;
    case FileFormat::Motorola: return &kMotorola;
    case FileFormat::Binary:
    case FileFormat::Elf: break;
    }
    return nullptr;
}

TextEnd textEndOf(const SharedImage& image, const TextFormat& format)
{
    ImageFile file = ImageFile::inMemory(image);
    // The reader's buffer is large: off the stack of a watch's thread.
    const auto lines = std::make_unique<LineReader>(file);
    TextEnd end;
    while (!lines->atEnd()) {
        const std::string_view line = lines->readLine();
        end.see(format, line, lines->lineEnded());
    }
    return end;
}

} // namespace eprom
