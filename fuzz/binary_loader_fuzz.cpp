// Binary images and PRG files of any content, in every lane, with any offset
// text. The emulator's memory afterwards must be exactly what the lane rule
// gives, a PRG file's bytes from the address its first two bytes give.
#include "FuzzHarness.h"

#include "loaders/HexFields.h"

#include <array>

using namespace eprom;
using namespace eprom::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const FuzzInput in = FuzzInput::parse(data, size);
    const ByteLane lane = laneOf(in.selector);
    const bool prg = (in.selector / 3u) % 2u == 1u;
    const FileFormat format = prg ? FileFormat::Prg : FileFormat::Binary;
    MemoryImage image(in.image);
    Rig rig(format, lane, image.path(), in.offsetText);
    const RunEnd end = rig.run();
    if (prg && in.image.size() < 2) {
        expect(end == RunEnd::ReadFailed && rig.host.errors.size() == 1, "less than a load address is refused");
        expect(rig.sim.bytesStored() == 0, "nothing written");
        return 0;
    }
    rig.checkCompleted(end, format, lane);
    expect(rig.host.boxes.size() <= 4, "only the offset reports");

    // The lane rule, written out plainly: every byte to its own address, or
    // the bytes of one parity packed from the offset on.
    const std::size_t first = prg ? 2 : 0;
    const unsigned load = prg ? static_cast<std::uint8_t>(in.image[0]) | static_cast<std::uint8_t>(in.image[1]) << 8 : 0;
    const auto start = static_cast<std::uint16_t>(Hex4dig(in.offsetText).value + load);
    std::array<std::uint8_t, 65536> expected;
    expected.fill(0xFF);
    std::uint16_t split = start;
    std::uint64_t written = 0;
    for (std::size_t p = first; p < in.image.size(); ++p) {
        const auto address = static_cast<std::uint16_t>(start + (p - first));
        const auto byte = static_cast<std::uint8_t>(in.image[p]);
        if (lane == ByteLane::AllBytes)
            expected[address] = byte;
        else if ((address & 1u) == (lane == ByteLane::OddBytes ? 1u : 0u))
            expected[split++] = byte;
        else
            continue;
        ++written;
    }
    expect(rig.sim.bytesStored() == written, "one store per selected byte");
    expect(static_cast<std::uint64_t>(rig.host.progressShown) == written, "one progress per written byte");
    expect(rig.sim.memory() == expected, "memory matches the lane rule");
    return 0;
}
