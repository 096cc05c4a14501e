#pragma once

#include "link/EmulatorLink.h"
#include "loaders/LoadKinds.h"

#include <cstdint>

namespace eprom {

// The byte-lane filter between a reader and the link. An 8-bit EPROM on a
// 16-bit bus holds either the even or the odd bytes of the image; the split
// lanes pick the bytes of one parity and pack them onto consecutive
// addresses (SplitAddress) from the start address. SplitAddress is
// deliberately not halved and restarts at every record: images that carry
// word addresses rely on exactly that. startHalved() is the other rule, for
// byte-addressed images (LaneAddress::Halved).
//
// Which parity counts: by default that of the address a byte goes to before
// the split (LoadAddress: offset plus image address), so an odd offset takes
// the other half of the image. With laneByImage (a 16-bit pair, and the
// halved rule) it is the parity of the byte's own image address: the offset
// moves where the bytes land, never which lane they go to.
class LaneWriter {
public:
    LaneWriter(EmulatorLink& link, ByteLane lane, bool laneByImage = false)
        : link_(link), lane_(lane), laneByImage_(laneByImage)
    {
    }

    // The bytes of image address `imageAddress` on, loaded at `address`.
    void start(std::uint16_t address, std::uint32_t imageAddress)
    {
        loadAddress_ = address;
        splitAddress_ = address;
        imageAddress_ = imageAddress;
        halved_ = false;
    }

    // The bytes from file address `fileAddress` on (the image's full
    // address, past 64 KiB too): on a split lane each goes to offset + A/2.
    // A byte whose place lies beyond the emulator's 64 KiB is not written
    // but counted (beyond()).
    void startHalved(std::uint32_t fileAddress, std::uint16_t offset)
    {
        loadAddress_ = static_cast<std::uint16_t>(fileAddress + offset);
        imageAddress_ = fileAddress;
        offset_ = offset;
        halved_ = true;
    }

    // Returns whether the byte was written.
    bool put(std::uint8_t byte)
    {
        const std::uint16_t here = loadAddress_++;
        const std::uint32_t image = imageAddress_++;
        if (lane_ == ByteLane::AllBytes) {
            link_.WRITEBYTE(here, byte);
            return true;
        }
        const unsigned parity = (laneByImage_ || halved_ ? image : here) & 1u;
        if (parity != (lane_ == ByteLane::OddBytes ? 1u : 0u))
            return false;
        if (!halved_) {
            link_.WRITEBYTE(splitAddress_++, byte);
            return true;
        }
        const std::uint32_t place = offset_ + image / 2;
        if (place > 0xFFFF) {
            ++beyond_;
            return false;
        }
        link_.WRITEBYTE(static_cast<std::uint16_t>(place), byte);
        return true;
    }

    // Bytes of the halved rule that had no place in the emulator.
    std::uint64_t beyond() const { return beyond_; }

    // How many of `size` consecutive image bytes the lane writes: all of
    // them, or those whose address (`start` for the first) has its parity.
    static std::uint64_t count(ByteLane lane, std::uint32_t start, std::uint64_t size)
    {
        if (lane == ByteLane::AllBytes)
            return size;
        const unsigned wanted = lane == ByteLane::OddBytes ? 1u : 0u;
        return (start & 1u) == wanted ? (size + 1) / 2 : size / 2;
    }

private:
    EmulatorLink& link_;
    ByteLane lane_;
    bool laneByImage_;
    std::uint16_t loadAddress_ = 0;
    std::uint16_t splitAddress_ = 0;
    std::uint32_t imageAddress_ = 0;
    std::uint16_t offset_ = 0;
    bool halved_ = false;
    std::uint64_t beyond_ = 0;
};

} // namespace eprom
