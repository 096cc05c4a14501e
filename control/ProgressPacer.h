#pragma once

#include <cstdint>
#include <ctime>

namespace eprom {

// Milliseconds of the coarse monotonic clock: a resolution of a few
// milliseconds, for a fraction of the cost of a precise read.
inline std::int64_t coarseMilliseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return std::int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

// Paces a progress display that a load tells about every record or byte.
// A byte into the simulated emulator takes a few nanoseconds, one into a
// real port about 10 µs, so the clock is looked at only every kStride counts;
// a paint is then due when `intervalMs` have passed since the last one. The
// first count after construction is always due.
class ProgressPacer {
public:
    explicit ProgressPacer(std::int64_t intervalMs) : intervalMs_(intervalMs) {}

    bool due()
    {
        if (++sinceClock_ < kStride)
            return false;
        sinceClock_ = 0;
        const std::int64_t now = coarseMilliseconds();
        if (now - lastPaintMs_ < intervalMs_)
            return false;
        lastPaintMs_ = now;
        return true;
    }

private:
    static constexpr std::uint32_t kStride = 16;
    std::int64_t intervalMs_;
    std::uint32_t sinceClock_ = kStride - 1; // the first count looks at once
    std::int64_t lastPaintMs_ = 0;
};

} // namespace eprom
