// The reader of a binary image: its bytes from file position 0 at the
// offset, one after another, each lane taking every byte or every second.
#include "loaders/ByteReader.h"
#include "loaders/Formats.h"
#include "loaders/ImageReader.h"
#include "loaders/LaneWriter.h"

namespace eprom {

void putFileBytes(ByteReader& bytes, ReadRun& run)
{
    while (!bytes.atEnd()) {
        run.checkStop();
        if (run.writer.put(bytes.next()))
            run.progress();
    }
}

void readBinary(const FormatRow&, ImageFile& file, ReadRun& run)
{
    ByteReader bytes(file);
    run.writer.start(run.LoadOffset, 0);
    putFileBytes(bytes, run);
}

} // namespace eprom
