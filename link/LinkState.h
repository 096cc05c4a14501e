#pragma once

#include <cstdint>

namespace eprom {

// The printer port pair and the pacing the link uses for every write. The
// settings transfer sets these each time the main window becomes active;
// they are zero until the first activation.
struct LinkState {
    std::int32_t DataPort = 0;
    std::int32_t ControlPort = 0;
    std::int16_t DelayCount = 0;
};

// Standard PC printer port base addresses. The control register sits at
// base + 2; base + 1 (status) is never touched.
inline constexpr std::int32_t kLpt1Data = 0x378;
inline constexpr std::int32_t kLpt1Control = 0x37A;
inline constexpr std::int32_t kLpt2Data = 0x278;
inline constexpr std::int32_t kLpt2Control = 0x27A;

} // namespace eprom
