#include "link/EmulatorLink.h"

namespace eprom {

std::uint32_t busyWait(std::int16_t delayCount) noexcept
{
    std::uint32_t spun = 0;
    for (std::int16_t unit = 0; unit < delayCount; ++unit) {
        volatile int countdown = 10;
        while (countdown > 0) {
            countdown = countdown - 1;
            ++spun;
        }
    }
    return spun;
}

} // namespace eprom
