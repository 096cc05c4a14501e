// Binary images of any content, in every lane, with any offset text. The
// emulator's memory afterwards must be exactly what the lane rule gives.
#include "FuzzHarness.h"

#include "loaders/HexFields.h"

#include <array>

using namespace eprom;
using namespace eprom::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const FuzzInput in = FuzzInput::parse(data, size);
    const ByteLane lane = laneOf(in.selector);
    MemoryImage image(in.image);
    Rig rig(FileFormat::Binary, lane, image.path(), in.offsetText);
    rig.checkCompleted(rig.run(), FileFormat::Binary, lane);
    expect(rig.host.boxes.size() <= 4, "only the offset reports");

    // The lane rule, written out plainly: every byte to its own address, or
    // the bytes of one parity packed from the offset on.
    const std::uint16_t offset = Hex4dig(in.offsetText).value;
    std::array<std::uint8_t, 65536> expected;
    expected.fill(0xFF);
    std::uint16_t split = offset;
    std::uint64_t written = 0;
    for (std::size_t p = 0; p < in.image.size(); ++p) {
        const auto address = static_cast<std::uint16_t>(offset + p);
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
