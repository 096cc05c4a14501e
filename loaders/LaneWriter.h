#pragma once

#include "link/EmulatorLink.h"
#include "loaders/LoadKinds.h"
#include "loaders/WriteLedger.h"

#include <cstddef>
#include <cstdint>
#include <memory>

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
//
// Every byte written is noted in the writer's ledger (what each emulator
// address got, and which were written at all), each start() a run of it
// from the line set before (0 for a binary image).
class LaneWriter {
public:
    LaneWriter(EmulatorLink& link, ByteLane lane, bool laneByImage = false)
        : link_(link), lane_(lane), laneByImage_(laneByImage)
    {
    }

    void setLine(std::uint32_t line) { line_ = line; }
    ByteLane lane() const { return lane_; }
    const WriteLedger& ledger() const { return ledger_; }

    // The bytes of image address `imageAddress` on, loaded at `address`.
    void start(std::uint16_t address, std::uint32_t imageAddress)
    {
        loadAddress_ = address;
        splitAddress_ = address;
        imageAddress_ = imageAddress;
        halved_ = false;
        beginRun(address, imageAddress);
    }

    // The bytes from file address `fileAddress` on (the image's full
    // address, past 64 KiB too): on a split lane each goes to
    // (offset + A/2) modulo 64 KiB, as the ROM's own address lines take it:
    // a 68000 board's pair of 64 KiB ROMs at 0xFC0000 sees CPU address
    // 0xFC0000 as ROM address 0. Two different file addresses that meet at
    // one ROM address in one load mean the image is larger than the pair;
    // each byte that lands on another's place is counted (collisions()).
    void startHalved(std::uint32_t fileAddress, std::uint16_t offset)
    {
        loadAddress_ = static_cast<std::uint16_t>(fileAddress + offset);
        imageAddress_ = fileAddress;
        offset_ = offset;
        halved_ = true;
        if (!owners_ && lane_ != ByteLane::AllBytes)
            owners_ = std::make_unique<std::uint16_t[]>(65536); // zeroed: nobody's yet
        beginRun(loadAddress_, fileAddress);
    }

    // Returns whether the byte was written. Inlined into the readers' byte
    // loops, and with it the link's port writes: a call costs more here
    // than the byte's whole work. The halved rule's bookkeeping is not.
    [[gnu::always_inline]] bool put(std::uint8_t byte)
    {
        const std::uint16_t here = loadAddress_++;
        const std::uint32_t image = imageAddress_++;
        if (lane_ == ByteLane::AllBytes)
            return write(here, byte);
        if (!takes(image, here))
            return false;
        if (!halved_)
            return write(splitAddress_++, byte);
        return putHalved(image, byte);
    }

    // The `count` bytes of one record from the last start() on, as put()
    // writes them one by one. On all lanes under the record rule (the text
    // loaders' usual case) the bytes go to consecutive emulator addresses:
    // the link takes the whole run in one call (EmulatorLink::writeRun, the
    // same port writes in the same order), then the ledger in a loop of its
    // own. What that costs does not hang on what the compiler inlines.
    [[gnu::noinline]] void putRun(const std::uint8_t* bytes, std::size_t count)
    {
        if (lane_ != ByteLane::AllBytes || halved_) {
            for (std::size_t i = 0; i < count; ++i)
                put(bytes[i]);
            return;
        }
        const std::uint16_t address = loadAddress_;
        link_.writeRun(address, bytes, count);
        loadAddress_ = static_cast<std::uint16_t>(address + count);
        imageAddress_ += static_cast<std::uint32_t>(count);
        ledger_.noteRun(address, bytes, count);
    }

    // Bytes of the halved rule that landed where another file address of
    // this load had put its byte.
    std::uint64_t collisions() const { return collisions_; }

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
    // Whether a split lane takes the byte of image address `image` that
    // goes to `here` before the split.
    bool takes(std::uint32_t image, std::uint16_t here) const
    {
        const unsigned parity = (laneByImage_ || halved_ ? image : here) & 1u;
        return parity == (lane_ == ByteLane::OddBytes ? 1u : 0u);
    }

    // A run of the ledger for the bytes from image address `image` on, the
    // first of them bound for `here` before the split. Out of the readers'
    // loops: it runs once a record, and they inline the byte's port writes.
    [[gnu::noinline]] void beginRun(std::uint16_t here, std::uint32_t image)
    {
        // A split lane's first write is of the first byte of its parity.
        const std::uint32_t first = image + (lane_ != ByteLane::AllBytes && !takes(image, here) ? 1 : 0);
        std::uint16_t emulator = here;
        if (halved_ && lane_ != ByteLane::AllBytes)
            emulator = static_cast<std::uint16_t>(offset_ + first / 2);
        ledger_.beginRun(line_, emulator, first, lane_ == ByteLane::AllBytes ? 1 : 2);
    }

    // `own`: false where the halved rule put another file address's byte
    // here before (said as a collision, not as a contradiction).
    [[gnu::noinline]] bool putHalved(std::uint32_t image, std::uint8_t byte)
    {
        const auto place = static_cast<std::uint16_t>(offset_ + image / 2);
        return write(place, byte, claim(place, image));
    }

    [[gnu::always_inline]] bool write(std::uint16_t address, std::uint8_t byte, bool own = true)
    {
        link_.WRITEBYTE(address, byte);
        ledger_.note(address, byte, own);
        return true;
    }

    // The file addresses of one lane that meet at one ROM address differ
    // only in their bits from 17 up (their parity is the lane's, bits 1..16
    // make the place), so those bits, plus one, name the owner: 0 is none.
    // The same file address again (records that overlap) is its own owner.
    // Returns false where another file address had the place.
    bool claim(std::uint16_t place, std::uint32_t image)
    {
        const auto owner = static_cast<std::uint16_t>((image >> 17) + 1);
        std::uint16_t& held = owners_[place];
        const bool other = held != 0 && held != owner;
        if (other)
            ++collisions_;
        held = owner;
        return !other;
    }

    EmulatorLink& link_;
    ByteLane lane_;
    bool laneByImage_;
    std::uint16_t loadAddress_ = 0;
    std::uint16_t splitAddress_ = 0;
    std::uint32_t imageAddress_ = 0;
    std::uint16_t offset_ = 0;
    bool halved_ = false;
    WriteLedger ledger_;
    std::uint32_t line_ = 0;
    std::unique_ptr<std::uint16_t[]> owners_; // halved split lanes only: the owner of each place
    std::uint64_t collisions_ = 0;
};

} // namespace eprom
