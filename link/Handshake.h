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

// The ten register writes that put one byte into the emulator, in order: the
// address low byte is on the data lines while auto-feed pulses, the high byte
// while initialise pulses, the data while strobe pulses, select-in held low
// around each pulse. None may be merged or skipped, even when it repeats the
// register's current value: the emulator counts the edges. `registers` takes
// each write as data(value) or control(value); the only place that spells the
// sequence out, for the link's paced writes and every port's run of them.
template <class Registers>
[[gnu::always_inline]] inline void writeHandshake(Registers& registers, std::uint16_t address, std::uint8_t data)
{
    registers.control(controlRegister::kHold);
    registers.data(static_cast<std::uint8_t>(address & 0xFF));
    registers.control(controlRegister::kAutoFeedPulse);
    registers.control(controlRegister::kHold);
    registers.data(static_cast<std::uint8_t>(address >> 8));
    registers.control(controlRegister::kInitPulse);
    registers.control(controlRegister::kHold);
    registers.data(data);
    registers.control(controlRegister::kStrobePulse);
    registers.control(controlRegister::kHold);
}

} // namespace eprom
