// ELF files of any content, in every lane, with any offset text: the reader
// of the headers never reads outside the file (the sanitizers stop it
// there), every piece it gives lies within the file, its extent is the
// least size at which the file is whole, and the load writes exactly the
// pieces' selected bytes, or nothing at all with one error.
#include "FuzzHarness.h"

#include "loaders/ElfImage.h"
#include "loaders/HexFields.h"

#include <array>

using namespace eprom;
using namespace eprom::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const FuzzInput in = FuzzInput::parse(data, size);
    const ElfLayout layout = readElfLayout(in.image);
    std::uint64_t bytes = 0;
    for (const ElfPiece& piece : layout.pieces) {
        expect(piece.size > 0 && piece.offset <= in.image.size() && piece.size <= in.image.size() - piece.offset,
               "a piece lies within the file");
        bytes += piece.size;
    }
    expect(layout.refusal.empty() || layout.pieces.empty(), "a refused file has no pieces");
    const bool whole = elfIsWhole(in.image);
    expect(whole || !layout.refusal.empty() || !layout.problems.empty(), "a file that is not whole says so");
    if (layout.elf && whole && layout.extent > 0)
        expect(!elfIsWhole(in.image.substr(0, static_cast<std::size_t>(layout.extent - 1))),
               "one byte less than the extent is not whole");

    const ByteLane lane = laneOf(in.selector);
    MemoryImage image(in.image);
    Rig rig(FileFormat::Elf, lane, image.path(), in.offsetText);
    const RunEnd end = rig.run();
    if (!layout.refusal.empty() || layout.pieces.empty()) {
        expect(end == RunEnd::ReadFailed && rig.host.errors.size() == 1, "what is no image fails with one error");
        expect(rig.sim.bytesStored() == 0, "and writes nothing");
        return 0;
    }
    rig.checkCompleted(end, FileFormat::Elf, lane);
    expect(rig.host.boxes.size() <= 4 + layout.problems.size(), "each problem said once");
    if (lane != ByteLane::AllBytes)
        return 0;
    // All bytes under the record rule: each piece from the low 16 bits of
    // its load address plus the offset, in order.
    const std::uint16_t offset = Hex4dig(in.offsetText).value;
    std::array<std::uint8_t, 65536> expected;
    expected.fill(0xFF);
    for (const ElfPiece& piece : layout.pieces)
        for (std::uint64_t i = 0; i < piece.size; ++i)
            expected[static_cast<std::uint16_t>(piece.address + offset + i)] =
                static_cast<std::uint8_t>(in.image[static_cast<std::size_t>(piece.offset + i)]);
    expect(rig.sim.bytesStored() == bytes, "one store per byte");
    expect(rig.sim.memory() == expected, "memory holds the pieces at their load addresses");
    return 0;
}
