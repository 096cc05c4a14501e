#pragma once

#include "link/Handshake.h"
#include "link/LinkState.h"
#include "link/PortOutput.h"
#include "link/SimulatedEmulator.h"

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
// shared LinkState at every write.
class EmulatorLink {
public:
    EmulatorLink(PortOutput& port, const LinkState& state) : state_(state) { setPort(port); }

    void setPort(PortOutput& port)
    {
        port_ = &port;
        // When the writes go straight to the simulated emulator (not through
        // a tracing port or another wrapper), WRITEBYTE calls it directly:
        // the same ten writes, without a virtual call for each.
        simulated_ = dynamic_cast<SimulatedEmulator*>(&port);
    }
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

    // Ten separate register writes with a delay before the first and after
    // each: the address low byte is on the data lines while auto-feed pulses,
    // the high byte while initialise pulses, the data while strobe pulses.
    // None may be merged or skipped, even when it repeats the register's
    // current value: the emulator counts the edges.
    void WRITEBYTE(std::uint16_t address, std::uint8_t data)
    {
        // The simulated emulator on the pair written to, nothing to spin and
        // nobody watching the delay steps: the steps would do nothing, and
        // the emulator cannot change that mid-byte, so the ten writes run
        // back to back, straight into it. Knowing which of its two registers
        // each write reaches, the compiler drops the port comparisons.
        if (simulated_ != nullptr && observer_ == nullptr && state_.DelayCount <= 0 &&
            static_cast<std::uint16_t>(state_.DataPort) == simulated_->dataPort() &&
            static_cast<std::uint16_t>(state_.ControlPort) == simulated_->controlPort())
            writeByteTo<false>(*simulated_, address, data);
        else
            writeBytePaced(address, data);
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
    // Every other case: a delay step before the first write and after each.
    [[gnu::noinline]] void writeBytePaced(std::uint16_t address, std::uint8_t data)
    {
        if (simulated_ != nullptr)
            writeByteTo<true>(*simulated_, address, data);
        else
            writeByteTo<true>(*port_, address, data);
    }

    // Port is PortOutput (a virtual call per write) or SimulatedEmulator
    // (called directly). Paced false leaves out the delay steps.
    template <bool Paced, class Port>
    [[gnu::always_inline]] void writeByteTo(Port& port, std::uint16_t address, std::uint8_t data)
    {
        const auto dataPort = static_cast<std::uint16_t>(state_.DataPort);
        const auto controlPort = static_cast<std::uint16_t>(state_.ControlPort);
        step<Paced>();
        port.out(controlPort, controlRegister::kHold);
        step<Paced>();
        port.out(dataPort, static_cast<std::uint8_t>(address & 0xFF));
        step<Paced>();
        port.out(controlPort, controlRegister::kAutoFeedPulse);
        step<Paced>();
        port.out(controlPort, controlRegister::kHold);
        step<Paced>();
        port.out(dataPort, static_cast<std::uint8_t>(address >> 8));
        step<Paced>();
        port.out(controlPort, controlRegister::kInitPulse);
        step<Paced>();
        port.out(controlPort, controlRegister::kHold);
        step<Paced>();
        port.out(dataPort, data);
        step<Paced>();
        port.out(controlPort, controlRegister::kStrobePulse);
        step<Paced>();
        port.out(controlPort, controlRegister::kHold);
        step<Paced>();
    }

    template <bool Paced>
    void step()
    {
        if constexpr (Paced)
            delay_t();
    }

    PortOutput* port_ = nullptr;
    SimulatedEmulator* simulated_ = nullptr; // port_ when that is the simulated emulator itself, else null
    const LinkState& state_;
    DelayObserver* observer_ = nullptr;
};

} // namespace eprom
