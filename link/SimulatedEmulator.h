#pragma once

#include "link/PortOutput.h"

#include <array>
#include <cstdint>

namespace eprom {

// An EPROM emulator that exists only in memory. It sits on one printer port
// (data register at `dataPort`, control register two above) and latches the
// handshake the way the hardware does: while select-in is held low, the start
// of an auto-feed pulse latches the address low byte from the data lines, the
// start of an initialise pulse the high byte, and the start of a strobe pulse
// stores the data byte at the latched address. Writes to any other port are
// counted and otherwise ignored, as a real emulator never sees them.
class SimulatedEmulator final : public PortOutput {
public:
    static constexpr std::size_t kSize = 65536;
    using Memory = std::array<std::uint8_t, kSize>;

    explicit SimulatedEmulator(std::uint16_t dataPort);

    void out(std::uint16_t port, std::uint8_t value) override;

    const Memory& memory() const { return memory_; }
    std::uint16_t dataPort() const { return dataPort_; }
    std::uint64_t portWrites() const { return portWrites_; }
    std::uint64_t bytesStored() const { return bytesStored_; }
    std::uint64_t foreignWrites() const { return foreignWrites_; }
    std::uint8_t controlRegister() const { return control_; }
    // The address the last auto-feed and initialise pulses latched: where the
    // next strobe stores.
    std::uint16_t latchedAddress() const { return address_; }

private:
    void controlWritten(std::uint8_t value);

    Memory memory_;
    std::uint16_t dataPort_;
    std::uint8_t data_ = 0;
    std::uint8_t control_;
    std::uint16_t address_ = 0;
    std::uint64_t portWrites_ = 0;
    std::uint64_t bytesStored_ = 0;
    std::uint64_t foreignWrites_ = 0;
};

} // namespace eprom
