/*
 * Compares a load with the emulator's last known bytes, address by address, and takes the load
 * over or forgets everything.
 */
#include "control/EmulatorShadow.h"

namespace eprom {

std::vector<std::uint16_t> EmulatorShadow::delta(const LoadWrites& load) const
{
    std::vector<std::uint16_t> send;
    for (std::size_t a = 0; a < LoadWrites::kSize; ++a)
        if (load.written.test(a) && (!known_.test(a) || memory_[a] != load.memory[a]))
            send.push_back(static_cast<std::uint16_t>(a));
    return send;
}

void EmulatorShadow::commit(const LoadWrites& load)
{
    for (std::size_t a = 0; a < LoadWrites::kSize; ++a)
        if (load.written.test(a))
            memory_[a] = load.memory[a];
    known_ |= load.written;
}

void EmulatorShadow::invalidate()
{
    // The old bytes in memory_ may stay: delta() compares them only where known_ is set.
    known_.reset();
}

} // namespace eprom
