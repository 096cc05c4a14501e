#include "link/SimulatedEmulator.h"

#include "link/EmulatorLink.h"

namespace eprom {

SimulatedEmulator::SimulatedEmulator(std::uint16_t dataPort)
    : dataPort_(dataPort), controlPort_(static_cast<std::uint16_t>(dataPort + 2)), control_(control::kIdle)
{
    memory_.fill(0xFF); // an erased EPROM
}

} // namespace eprom
