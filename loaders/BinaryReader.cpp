// The reader of a binary image: its bytes from file position 0 at the
// offset, one after another, each lane taking every byte or every second.
#include "loaders/ByteReader.h"
#include "loaders/CoffFile.h"
#include "loaders/FormatGuess.h"
#include "loaders/Formats.h"
#include "loaders/ImageReader.h"
#include "loaders/LaneWriter.h"

namespace eprom {

// The run's fields that every byte uses are taken into locals first: the
// progress display's call could change any memory, so a field of `run`
// would be loaded again for every byte.
void putFileBytes(ByteReader& bytes, ReadRun& run)
{
    LaneWriter& writer = run.writer;
    LoadHost& host = run.host;
    const std::string_view word = run.texts.progressWord;
    std::int64_t& count = run.ProgressCount;
    while (!bytes.atEnd()) {
        run.checkStop();
        if (writer.put(bytes.next())) {
            host.showProgress(count, word);
            ++count;
        }
    }
}

namespace {

// A file that the user named binary but that is compressed or of a format
// with a magic number (an ELF file): its bytes load as asked, and what they
// are is said.
void sayWhatItHolds(std::string_view head, ReadRun& run)
{
    std::string what(encodingOf(head));
    if (what == "UTF-16 text")
        return; // text, whatever it says: the user may mean its bytes
    if (const std::optional<FileFormat> format = formatOfMagic(head)) {
        const FormatRow& row = formatRow(*format);
        what = std::string(row.article) + " " + std::string(row.name) + " file (--format " + std::string(row.option) +
               " reads it as one)";
    } else if (const std::optional<CoffFile> coff = coffFileOf(head)) {
        what = "a COFF file for the " + std::string(coff->machine) + " (`" + coffCommand(run.quotedName, *coff) +
               "` converts it)";
    }
    if (!what.empty())
        run.host.showFinding(run.quotedName + " holds " + what + "; its bytes are loaded as a binary image, as asked");
}

} // namespace

void readBinary(const FormatRow&, ImageFile& file, ReadRun& run)
{
    ByteReader bytes(file);
    sayWhatItHolds(bytes.ahead(), run);
    run.writer.start(run.LoadOffset, 0);
    putFileBytes(bytes, run);
}

} // namespace eprom
