#pragma once

#include "control/LoadWrites.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <vector>

namespace eprom {

// What this process last put into one emulator's memory, so that a repeated
// load need send only the bytes that changed. Each address is either known
// (this process wrote it, and the value is what it wrote) or unknown (the
// emulator holds whatever it held before: power-up garbage, another
// program's load). Use per load:
//
//   std::vector<std::uint16_t> send = shadow.delta(writes);
//   ... write exactly those addresses, with writes.memory[address] ...
//   ran to its end ? shadow.commit(writes) : shadow.invalidate();
//
// A fresh or invalidated shadow knows nothing, so its delta is the whole load.
class EmulatorShadow {
public:
    // Every address the load writes whose value differs from the shadow's or
    // that the shadow does not know (even an 0xFF there: the emulator's content
    // is not known to be erased), ascending.
    std::vector<std::uint16_t> delta(const LoadWrites& load) const;

    // The load's writes reached the emulator: take them in. Addresses the load
    // does not write keep what the shadow had.
    void commit(const LoadWrites& load);

    // A load stopped or failed part-way, or the emulator may have changed
    // under us: forget everything.
    void invalidate();

    bool knows(std::uint16_t address) const { return known_.test(address); }
    std::uint8_t value(std::uint16_t address) const { return memory_[address]; }

private:
    std::array<std::uint8_t, LoadWrites::kSize> memory_{};
    std::bitset<LoadWrites::kSize> known_;
};

} // namespace eprom
