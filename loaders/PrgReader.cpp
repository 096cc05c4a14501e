// PRG, as dasm writes by default (-f1) and C64 and other 6502 tools write:
// the load address in two bytes, low byte first, then the image's bytes,
// which go to that address plus the offset. Past those two bytes the file
// loads as a binary image does, except that the bytes' image addresses are
// their load addresses: under the halved lane rule byte A goes to
// offset + A/2, as a text record's does, and a pair's lanes follow them.
// Two bytes are no mark: a file is PRG by its name (.prg) or --format prg.
#include "loaders/ByteReader.h"
#include "loaders/Formats.h"
#include "loaders/ImageChecks.h"
#include "loaders/ImageReader.h"
#include "loaders/LaneWriter.h"

namespace eprom {

void readPrg(const FormatRow&, ImageFile& file, ReadRun& run)
{
    ByteReader bytes(file);
    std::uint8_t header[2] = {};
    std::size_t got = 0;
    while (got < 2 && !bytes.atEnd())
        header[got++] = bytes.next();
    if (got < 2)
        throw LoadRefused{run.quotedName + (got == 0 ? " is empty" : " holds 1 byte") +
                          ", less than a PRG file's two-byte load address"};
    const auto address = static_cast<std::uint16_t>(header[0] | header[1] << 8);
    // The image checks say a byte by where it lies in the file, past the
    // address.
    run.checks.setSources({{"PRG data", 2, address}});
    run.writer.setLine(1);
    if (run.laneAddress == LaneAddress::Halved)
        run.writer.startHalved(address, run.LoadOffset);
    else
        run.writer.start(static_cast<std::uint16_t>(address + run.LoadOffset), address);
    putFileBytes(bytes, run);
}

} // namespace eprom
