#pragma once

#include <cstdint>

namespace eprom {

// Control register values of the handshake (bits: 0 strobe, 1 auto-feed,
// 2 initialise, 3 select-in). The connector inverts bits 0, 1 and 3, so a set
// bit pulls strobe, auto-feed or select-in low, and a clear bit 2 pulls
// initialise low. Bits 4 (interrupt enable) and 5 (direction) stay 0.
namespace controlRegister {
inline constexpr std::uint8_t kIdle = 0x04;          // every line high: emulator released
inline constexpr std::uint8_t kHold = 0x0C;          // select-in low for the whole download
inline constexpr std::uint8_t kAutoFeedPulse = 0x0E; // latches the address low byte
inline constexpr std::uint8_t kInitPulse = 0x08;     // latches the address high byte
inline constexpr std::uint8_t kStrobePulse = 0x0D;   // writes the data byte
} // namespace controlRegister

} // namespace eprom
