#include "link/EmulatorLink.h"

namespace eprom {

std::uint32_t busyWait(std::int16_t delayCount) noexcept
{
    std::uint32_t spun = 0;
    for (std::int16_t unit = 0; unit < delayCount; ++unit) {
        for (int countdown = 10; countdown > 0; --countdown) {
            // An empty statement that claims to change the countdown: the
            // compiler can neither drop the loop nor fold its iterations, yet
            // the counter stays in a register, so an iteration costs what an
            // empty loop's does and not a store and reload through memory.
            __asm__ __volatile__("" : "+r"(countdown));
            ++spun;
        }
    }
    return spun;
}

} // namespace eprom
