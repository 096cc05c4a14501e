#pragma once

#include "link/Handshake.h"
#include "link/LinkState.h"
#include "link/PortOutput.h"

#include <cstddef>
#include <cstdint>

namespace eprom {

// Spins delayCount units of ten iterations of an empty countdown and returns
// how many iterations ran (0 for a count of 0 or less). Every iteration runs:
// the compiler can neither drop nor shorten the loop, and nothing here sleeps
// or yields. A unit is whatever ten iterations of an empty loop take on this
// processor, which is the pacing the emulator hardware was tuned against.
std::uint32_t busyWait(std::int16_t delayCount) noexcept;

// Sees every delay step with the iterations it actually spun. Tests use it to
// check where the delays fall between the port writes.
class DelayObserver {
public:
    virtual ~DelayObserver() = default;
    virtual void delayed(std::uint32_t iterations) = 0;
};

// Writes bytes into the emulator through the printer port handshake. Holds no
// state of its own: the port pair and the delay count are read from the
// shared LinkState at every byte.
class EmulatorLink {
public:
    EmulatorLink(PortOutput& port, const LinkState& state) : port_(&port), state_(state) {}

    void setPort(PortOutput& port) { port_ = &port; }
    PortOutput& port() const { return *port_; }
    void setDelayObserver(DelayObserver* observer) { observer_ = observer; }

    void oport(std::uint16_t port, std::uint8_t value) { port_->out(port, value); }

    void delay_t()
    {
        // A count of 0 or less spins nothing; skipping the call then keeps a
        // byte's eleven delay steps from costing more than its port writes.
        const std::int16_t units = state_.DelayCount;
        const std::uint32_t spun = units > 0 ? busyWait(units) : 0;
        if (observer_ != nullptr)
            observer_->delayed(spun);
    }

    // The handshake's ten register writes (writeHandshake), with a delay step
    // before the first and after each. With nothing to spin and nobody
    // watching the steps, they would do nothing: the port then gets the ten
    // writes in one call (PortOutput::outHandshake), back to back.
    void WRITEBYTE(std::uint16_t address, std::uint8_t data)
    {
        if (observer_ == nullptr && state_.DelayCount <= 0)
            port_->outHandshake(static_cast<std::uint16_t>(state_.DataPort),
                                static_cast<std::uint16_t>(state_.ControlPort), address, data);
        else
            writePaced(address, &data, 1);
    }

    // The bytes of `count` WRITEBYTEs at consecutive addresses from `address`
    // on (wrapping at 64 KiB), one record's, with the same writes in the same
    // order; without delay steps to make, in one call to the port
    // (PortOutput::outHandshakes).
    void writeRun(std::uint16_t address, const std::uint8_t* bytes, std::size_t count)
    {
        const auto dataPort = static_cast<std::uint16_t>(state_.DataPort);
        const auto controlPort = static_cast<std::uint16_t>(state_.ControlPort);
        if (observer_ == nullptr && state_.DelayCount <= 0)
            port_->outHandshakes(dataPort, controlPort, address, bytes, count);
        else
            writePaced(address, bytes, count);
    }

    // Releases the emulator: all control lines idle, no delay, data untouched.
    void ONEPROM() { oport(static_cast<std::uint16_t>(state_.ControlPort), controlRegister::kIdle); }
    // The same release from a signal handler, as the program ends at once
    // (see PortOutput::outFromSignalHandler). Returns whether the port took it.
    bool releaseFromSignalHandler() noexcept
    {
        return port_->outFromSignalHandler(static_cast<std::uint16_t>(state_.ControlPort), controlRegister::kIdle);
    }

private:
    // Each write of the handshake as one out() call and a delay step after it.
    struct Paced {
        EmulatorLink& link;
        std::uint16_t dataPort;
        std::uint16_t controlPort;
        void data(std::uint8_t value) { write(dataPort, value); }
        void control(std::uint8_t value) { write(controlPort, value); }
        void write(std::uint16_t port, std::uint8_t value)
        {
            link.port_->out(port, value);
            link.delay_t();
        }
    };

    [[gnu::noinline]] void writePaced(std::uint16_t address, const std::uint8_t* bytes, std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i) {
            Paced registers{*this, static_cast<std::uint16_t>(state_.DataPort),
                            static_cast<std::uint16_t>(state_.ControlPort)};
            delay_t();
            writeHandshake(registers, static_cast<std::uint16_t>(address + i), bytes[i]);
        }
    }

    PortOutput* port_ = nullptr;
    const LinkState& state_;
    DelayObserver* observer_ = nullptr;
};

} // namespace eprom
