/*
 * Keeps a running summary of where an image's data records lie and turns it into at most two
 * messages. see() compares each record with the one before it, so records must arrive in file
 * order; it stores counters, ranges and two records, so memory does not grow with the image.
 * notes() only reads that state, and lane and offset come in there, not earlier.
 */
#include "loaders/AddressNotes.h"

#include "loaders/LaneWriter.h"

#include <algorithm>
#include <cstdio>

namespace eprom {

namespace {

std::string hex(std::uint64_t value, int digits)
{
    // The width is a minimum: a larger value prints all its digits, at most 16, which fit with the
    // terminating null.
    char text[24];
    std::snprintf(text, sizeof text, "%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

std::string range(std::uint64_t low, std::uint64_t high, int digits)
{
    return low == high ? hex(low, digits) : hex(low, digits) + "-" + hex(high, digits);
}

} // namespace

void AddressNotes::see(std::uint16_t address, std::uint32_t full, std::size_t count, std::uint32_t line)
{
    // An empty record must not become last_, and count - 1 below would wrap.
    if (count == 0)
        return;
    if (last_) {
        ++pairs_;
        if (full == last_->full + last_->count) {
            // Only the first contiguous pair is kept, as the example that notes() prints.
            if (contiguous_++ == 0) {
                gapBefore_ = last_;
                gapNext_ = address;
            }
        }
    }
    last_ = Record{address, full, count};
    // Under the record rule a byte goes where its record address says; it
    // is meant for its full address, which the 64 KiB emulator sees modulo
    // 64 KiB. Only a base that is no multiple of 64 KiB tells them apart.
    if ((full & 0xFFFFu) == address)
        return;
    const std::uint32_t end = full + static_cast<std::uint32_t>(count - 1);
    const std::uint32_t recordEnd = address + static_cast<std::uint32_t>(count - 1);
    if (movedLine_ == 0) {
        movedLine_ = line;
        movedFullLow_ = full;
        movedFullHigh_ = end;
        movedLow_ = address;
        movedHigh_ = recordEnd;
        return;
    }
    movedFullLow_ = std::min(movedFullLow_, full);
    movedFullHigh_ = std::max(movedFullHigh_, end);
    movedLow_ = std::min<std::uint32_t>(movedLow_, address);
    // The end stays unwrapped for the comparison, and notes() masks it to 16 bits: a 16-byte
    // record at FFF8 ends at 10007, printed as 0007.
    movedHigh_ = std::max(movedHigh_, recordEnd);
}

std::vector<std::string> AddressNotes::notes(std::string_view name, ByteLane lane, std::uint16_t offset,
                                             std::string_view unit) const
{
    std::vector<std::string> said;
    const std::string file(name);
    // Most of the records follow one another: a byte-addressed image, not
    // one of word addresses (whose records step by half their length).
    if (lane != ByteLane::AllBytes && gapBefore_ && 2 * contiguous_ > pairs_) {
        const std::uint64_t packed = LaneWriter::count(lane, gapBefore_->address + offset, gapBefore_->count);
        // With 16-byte records at 0000 and 0010, offset 0 and 8 bytes packed, the gap runs from
        // 0008 to 000F.
        const std::uint32_t from = (gapBefore_->address + offset + packed) & 0xFFFFu;
        const std::uint32_t to = (gapNext_ + offset - 1u) & 0xFFFFu;
        const std::string one(unit);
        said.push_back(file + ": its " + one + "s follow one another byte by byte, as a byte-addressed image's do, " +
                       "and the record rule starts each at its own address: the " +
                       (lane == ByteLane::EvenBytes ? "even" : "odd") + " lane's ROM gets a gap after each " + one +
                       " (" + range(from, to, 4) +
                       " after the first); --lane-address halved puts every second byte of the image into it, one "
                       "after another");
    }
    if (movedLine_ != 0)
        said.push_back(file + ":" + std::to_string(movedLine_) + ": an extended segment address record puts the data " +
                       "from here on at " + range(movedFullLow_, movedFullHigh_, 5) +
                       ", and the record rule loads it at its record addresses (" +
                       range((movedLow_ + offset) & 0xFFFFu, (movedHigh_ + offset) & 0xFFFFu, 4) +
                       "); --lane-address halved loads each byte at its full address, modulo 64 KiB");
    return said;
}

} // namespace eprom
