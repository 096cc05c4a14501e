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
// images that carry word addresses rely on exactly that.
class LaneWriter {
public:
    LaneWriter(EmulatorLink& link, ByteLane lane) : link_(link), lane_(lane) {}

    void start(std::uint16_t address)
    {
        loadAddress_ = address;
        splitAddress_ = address;
    }

    // Returns whether the byte was written.
    bool put(std::uint8_t byte)
    {
        const std::uint16_t here = loadAddress_++;
        switch (lane_) {
        case ByteLane::AllBytes:
            link_.WRITEBYTE(here, byte);
            return true;
        case ByteLane::EvenBytes:
            if ((here & 1u) != 0)
                return false;
            break;
        case ByteLane::OddBytes:
            if ((here & 1u) == 0)
                return false;
            break;
        }
        link_.WRITEBYTE(splitAddress_++, byte);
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
};

} // namespace eprom
