#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace eprom {

// Byte-wide output to a 16-bit I/O port address: the one thing the emulator
// link needs from the machine. The link never reads the port back, so there
// is no input operation at all.
class PortOutput {
public:
    virtual ~PortOutput() = default;
    virtual void out(std::uint16_t port, std::uint8_t value) = 0;

    // The handshake that puts `data` at emulator address `address`: its ten
    // writes (writeHandshake), data register at `dataPort`, control register
    // at `controlPort`, back to back with no delay between. Every port gets
    // the same writes in the same order as from out() called ten times;
    // that is what this does, unless a port decodes them itself (the
    // simulated emulator). A port that passes its writes on, or logs them,
    // keeps this as it is.
    virtual void outHandshake(std::uint16_t dataPort, std::uint16_t controlPort, std::uint16_t address,
                              std::uint8_t data);
    // The handshakes of `count` bytes, the first at `address` and each next
    // one at the address after (wrapping at 64 KiB), as outHandshake() of
    // each in turn: one call for a record's bytes.
    virtual void outHandshakes(std::uint16_t dataPort, std::uint16_t controlPort, std::uint16_t address,
                               const std::uint8_t* bytes, std::size_t count);

    // One write from a signal handler, as the program ends at once: nothing
    // but the write itself (a system call, an out instruction, a store), no
    // message, no allocation, no exception. Returns whether the port took
    // it: false where the port takes no write now (not claimed), and where
    // it cannot be written that way.
    virtual bool outFromSignalHandler(std::uint16_t, std::uint8_t) noexcept { return false; }
};

// A back-end that cannot carry out a write (the device went away, the kernel
// refused the ioctl) throws this; the load run reports it and stops.
class PortError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An I/O port address as messages show it: "0x378".
inline std::string portText(unsigned port)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", port);
    return text;
}

} // namespace eprom
