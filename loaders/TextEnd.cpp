#include "loaders/TextEnd.h"

#include "loaders/ImageFile.h"
#include "loaders/LineReader.h"
#include "loaders/TextRecord.h"

#include <memory>

namespace eprom {

void TextEnd::see(const TextSyntax& syntax, std::string_view line, bool lineEnded)
{
    // Blank lines and stray text are no records; only a record has a count
    // to fall short of.
    if (!syntax.isRecord(line))
        return;
    lastIsEnd = syntax.ends(line);
    endRecord = endRecord || lastIsEnd;
    // Only the last line of a file can lack its line end.
    if (!lineEnded && !syntax.whole(line))
        cutLine = true;
    else
        anyRecord = true;
}

TextEnd::Sign TextEnd::sign(const TextSyntax& syntax) const
{
    if (cutLine)
        return Sign::CutLine;
    if (syntax.endRequired && !endRecord)
        return Sign::NoEndRecord;
    return Sign::None;
}

TextEnd textEndOf(const SharedImage& image, const TextSyntax& syntax)
{
    ImageFile file = ImageFile::inMemory(image);
    // The reader's buffer is large: off the stack of a watch's thread.
    const auto lines = std::make_unique<LineReader>(file);
    TextEnd end;
    while (!lines->atEnd()) {
        const std::string_view line = lines->readLine();
        end.see(syntax, line, lines->lineEnded());
    }
    return end;
}

} // namespace eprom
