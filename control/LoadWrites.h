#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace eprom {

// The bytes one load wrote into the emulator's 64 KiB window: the value last
// written at each address and which addresses were written at all. Unwritten
// addresses read as 0xFF, the way a device programmer fills its buffer and an
// erased EPROM reads.
struct LoadWrites {
    static constexpr std::size_t kSize = 65536;

    std::array<std::uint8_t, kSize> memory;
    std::bitset<kSize> written;
    // Of the written addresses, those the load's fill wrote (the image said
    // nothing there), and the fill's byte; none without a fill.
    std::bitset<kSize> filled;
    std::optional<std::uint8_t> fillByte;

    LoadWrites() { memory.fill(0xFF); }

    void write(std::uint16_t address, std::uint8_t data)
    {
        memory[address] = data;
        written.set(address);
    }
    // The byte as the part would hold it after this load alone.
    std::uint8_t at(std::size_t address) const { return written.test(address) ? memory[address] : 0xFF; }
    void clear()
    {
        memory.fill(0xFF);
        written.reset();
        filled.reset();
        fillByte.reset();
    }
};

} // namespace eprom
