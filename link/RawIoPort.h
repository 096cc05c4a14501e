#pragma once

#include "link/PortOutput.h"
#include "link/PortReservation.h"

#include <cstdint>

namespace eprom {

class PortSystem;

// Direct port output with the processor's out instruction, for a port the
// kernel does not drive (an odd card, or no parport_pc). Only on x86, and
// only when chosen explicitly: it needs CAP_SYS_RAWIO, bypasses the kernel's
// arbitration of the port, and kernel lockdown (on with Secure Boot) refuses
// it even to root. The permission that ioperm grants belongs to the calling
// thread alone, so it is taken on the thread that writes: by claim(), which
// the load run calls on its own thread, and again by out() should a write
// ever come from a thread that has not got it yet.
class RawIoPort final : public PortOutput, public PortReservation {
public:
    RawIoPort(PortSystem& system, std::uint16_t dataPort);

    void claim() override { permit(); }
    // The permission stays with the thread; there is nothing to give back.
    void release() override {}
    void out(std::uint16_t port, std::uint8_t value) override;
    // Asks for the permission again (the handler may run on any thread)
    // and writes where it is granted.
    bool outFromSignalHandler(std::uint16_t port, std::uint8_t value) noexcept override;

private:
    void permit();

    PortSystem& system_;
    std::uint16_t dataPort_;
    std::uint64_t serial_;
};

} // namespace eprom
