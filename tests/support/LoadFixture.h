#pragma once

#include "link/SimulatedEmulator.h"
#include "loaders/ImageLoader.h"
#include "support/TestSupport.h"

namespace eprom::test {

// A load run wired to a recording host and the simulated emulator on LPT 1,
// with no delay.
struct LoadFixture {
    RecordingHost host;
    LinkState state{0x378, 0x37A, 0};
    SimulatedEmulator sim{0x378};
    EmulatorLink link{sim, state};
    ImageLoader loader{link, host};

    RunEnd load(const std::string& contents, FileFormat format, ByteLane lane, std::uint16_t offset)
    {
        TempFile file(contents);
        host.file = file.path();
        return loader.run(format, lane, offset);
    }
    std::uint8_t at(std::uint16_t address) const { return sim.memory()[address]; }
    // Addresses whose byte is not the erased 0xFF.
    std::map<int, int> written() const
    {
        std::map<int, int> out;
        for (int a = 0; a < 65536; ++a)
            if (sim.memory()[a] != 0xFF)
                out[a] = sim.memory()[a];
        return out;
    }
};

} // namespace eprom::test
