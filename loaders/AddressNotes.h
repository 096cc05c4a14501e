#pragma once

#include "loaders/LoadKinds.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace eprom {

// What the addresses of a text image's data records tell about the record
// lane rule (LoadKinds.h), which places each record at its own 16-bit
// address plus the offset, whatever else the file says:
//
// - Records that follow one another byte by byte (each starts where the one
//   before it ended) are a byte-addressed image's, a GNU toolchain's for a
//   16-bit processor, say. On a split lane the record rule packs each
//   record's selected bytes from its own address, so every ROM gets a gap
//   after each record: the halved rule is what such an image wants.
// - An extended segment address record (Intel HEX type 02, an 8086's
//   segment) whose base is no multiple of 64 KiB means its data for other
//   addresses than its records' own: 0800:0000 is 08000. The record rule
//   loads the data at the record addresses; the halved rule follows the
//   base (for all bytes: the full address modulo 64 KiB).
//
// Neither is a fault of the image, and the load goes on as the rule says:
// these are notes, each said once for a load.
class AddressNotes {
public:
    // One data record of `count` bytes at 16-bit record address `address`,
    // meant for `full` (the base of the extended address records before it
    // plus its own full address), on line `line`.
    void see(std::uint16_t address, std::uint32_t full, std::size_t count, std::uint32_t line);

    // The notes for a load of `name` on `lane` at `offset` under the record
    // rule; none under the halved one, which follows the full addresses.
    // `unit` names what was seen: "record", or "section" for an ELF file's
    // pieces.
    std::vector<std::string> notes(std::string_view name, ByteLane lane, std::uint16_t offset,
                                   std::string_view unit = "record") const;

private:
    struct Record {
        std::uint16_t address;
        std::uint32_t full;
        std::size_t count;
    };
    std::optional<Record> last_;
    std::uint64_t pairs_ = 0;      // consecutive data records
    std::uint64_t contiguous_ = 0; // of which the second starts where the first ended
    std::optional<Record> gapBefore_;
    std::uint16_t gapNext_ = 0; // the record address after the first contiguous pair's first
    // Data meant elsewhere than its record address: the first line, and
    // the range of its full and its record addresses.
    std::uint32_t movedLine_ = 0;
    std::uint32_t movedFullLow_ = 0, movedFullHigh_ = 0;
    std::uint32_t movedLow_ = 0, movedHigh_ = 0;
};

} // namespace eprom
