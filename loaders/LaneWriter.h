#pragma once

#include "link/EmulatorLink.h"
#include "loaders/LoadKinds.h"

#include <cstdint>

namespace eprom {

// The byte-lane filter between a reader and the link. An 8-bit EPROM on a
// 16-bit bus holds either the even or the odd bytes of the image; the split
// lanes pick the bytes whose image address (LoadAddress) has that parity and
// pack them onto consecutive addresses (SplitAddress) from the start address.
// SplitAddress is deliberately not halved and restarts at every record:
// images that carry word addresses rely on exactly that. startHalved() is the
// other rule, for byte-addressed images (LaneAddress::Halved).
class LaneWriter {
public:
    LaneWriter(EmulatorLink& link, ByteLane lane) : link_(link), lane_(lane) {}

    void start(std::uint16_t address)
    {
        loadAddress_ = address;
        splitAddress_ = address;
        halved_ = false;
    }

    // The bytes from file address `fileAddress` on: each is selected by the
    // parity of offset + its file address A and, on a split lane, goes to
    // offset + A/2. A counts modulo 65536 like the record address.
    void startHalved(std::uint16_t fileAddress, std::uint16_t offset)
    {
        loadAddress_ = static_cast<std::uint16_t>(fileAddress + offset);
        fileAddress_ = fileAddress;
        offset_ = offset;
        halved_ = true;
    }

    // Returns whether the byte was written.
    bool put(std::uint8_t byte)
    {
        const std::uint16_t here = loadAddress_++;
        const std::uint16_t file = fileAddress_++;
        switch (lane_) {
        case ByteLane::AllBytes: link_.WRITEBYTE(here, byte); return true;
        case ByteLane::EvenBytes:
            if ((here & 1u) != 0)
                return false;
            break;
        case ByteLane::OddBytes:
            if ((here & 1u) == 0)
                return false;
            break;
        }
        link_.WRITEBYTE(halved_ ? static_cast<std::uint16_t>(offset_ + file / 2) : splitAddress_++, byte);
        return true;
    }

    // How many of `size` consecutive image bytes from address `start` the
    // lane writes: all of them, or those whose address has its parity.
    static std::uint64_t count(ByteLane lane, std::uint16_t start, std::uint64_t size)
    {
        if (lane == ByteLane::AllBytes)
            return size;
        const unsigned wanted = lane == ByteLane::OddBytes ? 1u : 0u;
        return (start & 1u) == wanted ? (size + 1) / 2 : size / 2;
    }

private:
    EmulatorLink& link_;
    ByteLane lane_;
    std::uint16_t loadAddress_ = 0;
    std::uint16_t splitAddress_ = 0;
    std::uint16_t fileAddress_ = 0;
    std::uint16_t offset_ = 0;
    bool halved_ = false;
};

} // namespace eprom
