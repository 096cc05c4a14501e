#pragma once

#include "link/PortOutput.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace eprom {

// An EPROM emulator that exists only in memory. It sits on one printer port
// (data register at `dataPort`, control register two above) and latches the
// handshake the way the hardware does: while select-in is held low, the start
// of an auto-feed pulse latches the address low byte from the data lines, the
// start of an initialise pulse the high byte, and the start of a strobe pulse
// stores the data byte at the latched address. Writes to any other port are
// counted and otherwise ignored, as a real emulator never sees them.
//
// A run of handshakes (outHandshakes) costs one call, whatever the compiler
// inlines: its writes are decoded in a loop of their own.
class SimulatedEmulator final : public PortOutput {
public:
    static constexpr std::size_t kSize = 65536;
    using Memory = std::array<std::uint8_t, kSize>;

    explicit SimulatedEmulator(std::uint16_t dataPort);

    // On the heap (the port back-ends keep theirs there), the object's 64 KiB
    // come straight from the kernel with every page already mapped: one
    // system call instead of a page fault on each of 17 pages, which on a
    // virtual machine costs more than decoding a whole image into them.
    static void* operator new(std::size_t size);
    static void operator delete(void* object, std::size_t size) noexcept;

    void out(std::uint16_t port, std::uint8_t value) override
    {
        if (port == dataPort_) {
            ++portWrites_;
            latches_.data = value;
        } else if (port == controlPort_) {
            ++portWrites_;
            bytesStored_ += latches_.controlWritten(value, memory_);
        } else {
            ++foreignWrites_;
        }
    }

    // On this emulator's own pair, the writes of a handshake go straight to
    // the decoder of out(), one after another, as out() would take them.
    void outHandshake(std::uint16_t dataPort, std::uint16_t controlPort, std::uint16_t address,
                      std::uint8_t data) override;
    void outHandshakes(std::uint16_t dataPort, std::uint16_t controlPort, std::uint16_t address,
                       const std::uint8_t* bytes, std::size_t count) override;

    // Stores and counters only: as safe in a signal handler as anywhere.
    bool outFromSignalHandler(std::uint16_t port, std::uint8_t value) noexcept override
    {
        out(port, value);
        return true;
    }

    const Memory& memory() const { return memory_; }
    std::uint16_t dataPort() const { return dataPort_; }
    std::uint16_t controlPort() const { return controlPort_; }
    std::uint64_t portWrites() const { return portWrites_; }
    std::uint64_t bytesStored() const { return bytesStored_; }
    std::uint64_t foreignWrites() const { return foreignWrites_; }
    std::uint8_t controlRegister() const { return latches_.control; }
    // The address the last auto-feed and initialise pulses latched: where the
    // next strobe stores.
    std::uint16_t latchedAddress() const { return latches_.address; }

private:
    // Control register bits and the lines they drive through the connector.
    static constexpr std::uint8_t kStrobeBit = 0x01;   // set: strobe line low
    static constexpr std::uint8_t kAutoFeedBit = 0x02; // set: auto-feed line low
    static constexpr std::uint8_t kInitBit = 0x04;     // clear: initialise line low
    static constexpr std::uint8_t kSelectInBit = 0x08; // set: select-in line low

    // The three pulse lines as levels, one bit each in its register position,
    // set where the line is low: the connector's inversion of strobe and
    // auto-feed, and initialise's active-low bit, folded into one mask.
    static constexpr std::uint8_t lowLines(std::uint8_t control)
    {
        return static_cast<std::uint8_t>((control ^ kInitBit) & (kStrobeBit | kAutoFeedBit | kInitBit));
    }

    // What the emulator holds from the lines between two writes.
    struct Latches {
        std::uint8_t data = 0;    // the data lines
        std::uint8_t control = 0; // the control register's last value
        std::uint16_t address = 0;

        // A write to the control register; returns 1 where a strobe stored
        // the data lines' byte into `memory`, else 0. Always inlined: a run
        // of handshakes decodes its writes in one loop.
        [[gnu::always_inline]] unsigned controlWritten(std::uint8_t value, Memory& memory)
        {
            // A pulse starts where its line goes from high to low.
            const auto fell = static_cast<std::uint8_t>(lowLines(value) & ~lowLines(control));
            control = value;
            if (fell == 0 || (value & kSelectInBit) == 0)
                return 0; // no pulse started, or the emulator is not selected
            if ((fell & kAutoFeedBit) != 0)
                address = static_cast<std::uint16_t>((address & 0xFF00) | data);
            if ((fell & kInitBit) != 0)
                address = static_cast<std::uint16_t>((address & 0x00FF) | (data << 8));
            if ((fell & kStrobeBit) == 0)
                return 0;
            memory[address] = data;
            return 1;
        }
    };

    struct Decoder;
    void decode(std::uint16_t address, const std::uint8_t* bytes, std::size_t count);

    Memory memory_;
    std::uint16_t dataPort_;
    std::uint16_t controlPort_;
    Latches latches_;
    std::uint64_t portWrites_ = 0;
    std::uint64_t bytesStored_ = 0;
    std::uint64_t foreignWrites_ = 0;
};

} // namespace eprom
