/*
 * Builds the default handshakes on out(): a small adapter turns each register write of
 * writeHandshake() into one virtual call, so a port that overrides only out() still gets them all
 * in order.
 */
#include "link/PortOutput.h"

#include "link/Handshake.h"

namespace eprom {

namespace {

// Each register write of the handshake as one out() call.
struct OutCalls {
    PortOutput& port;
    std::uint16_t dataPort;
    std::uint16_t controlPort;
    void data(std::uint8_t value) { port.out(dataPort, value); }
    void control(std::uint8_t value) { port.out(controlPort, value); }
};

} // namespace

void PortOutput::outHandshake(std::uint16_t dataPort, std::uint16_t controlPort, std::uint16_t address,
                              std::uint8_t data)
{
    OutCalls registers{*this, dataPort, controlPort};
    writeHandshake(registers, address, data);
}

void PortOutput::outHandshakes(std::uint16_t dataPort, std::uint16_t controlPort, std::uint16_t address,
                               const std::uint8_t* bytes, std::size_t count)
{
    // The cast wraps at 16 bits: from address 0xFFFF, the byte at i = 1 goes to 0x0000.
    for (std::size_t i = 0; i < count; ++i)
        outHandshake(dataPort, controlPort, static_cast<std::uint16_t>(address + i), bytes[i]);
}

} // namespace eprom
