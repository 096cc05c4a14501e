#include "link/SimulatedEmulator.h"

#include "link/EmulatorLink.h"

namespace eprom {

namespace {
constexpr std::uint8_t kStrobeBit = 0x01;   // set: strobe line low
constexpr std::uint8_t kAutoFeedBit = 0x02; // set: auto-feed line low
constexpr std::uint8_t kInitBit = 0x04;     // clear: initialise line low
constexpr std::uint8_t kSelectInBit = 0x08; // set: select-in line low
} // namespace

SimulatedEmulator::SimulatedEmulator(std::uint16_t dataPort) : dataPort_(dataPort), control_(control::kIdle)
{
    memory_.fill(0xFF); // an erased EPROM
}

void SimulatedEmulator::out(std::uint16_t port, std::uint8_t value)
{
    if (port == dataPort_) {
        ++portWrites_;
        data_ = value;
    } else if (port == static_cast<std::uint16_t>(dataPort_ + 2)) {
        ++portWrites_;
        controlWritten(value);
    } else {
        ++foreignWrites_;
    }
}

void SimulatedEmulator::controlWritten(std::uint8_t value)
{
    const std::uint8_t previous = control_;
    control_ = value;
    if ((value & kSelectInBit) == 0)
        return; // emulator not selected: the pulses mean nothing to it
    const auto fell = [&](std::uint8_t bit, bool lowWhenSet) {
        const bool wasLow = ((previous & bit) != 0) == lowWhenSet;
        const bool isLow = ((value & bit) != 0) == lowWhenSet;
        return isLow && !wasLow;
    };
    if (fell(kAutoFeedBit, true))
        address_ = static_cast<std::uint16_t>((address_ & 0xFF00) | data_);
    if (fell(kInitBit, false))
        address_ = static_cast<std::uint16_t>((address_ & 0x00FF) | (data_ << 8));
    if (fell(kStrobeBit, true)) {
        memory_[address_] = data_;
        ++bytesStored_;
    }
}

} // namespace eprom
