#pragma once

#include "control/LoadWrites.h"
#include "link/PortOutput.h"
#include "link/SimulatedEmulator.h"

#include <bitset>
#include <cstdint>

namespace eprom {

// Collects the bytes of one load into LoadWrites. Two ways in:
//   wrote(address, data)  one call per EmulatorLink::WRITEBYTE, for a hook on
//                         the link while the writes go to a real port;
//   out(port, value)      as a PortOutput, so that a load can run against it
//                         with no port at all: it decodes the handshake the
//                         way the simulated emulator on `dataPort` does and
//                         records every byte the strobe stores.
class WriteCollector final : public PortOutput {
public:
    explicit WriteCollector(std::uint16_t dataPort = 0x378) : decoder_(dataPort) {}

    void wrote(std::uint16_t address, std::uint8_t data) { writes_.write(address, data); }
    void out(std::uint16_t port, std::uint8_t value) override;

    const LoadWrites& writes() const { return writes_; }
    std::uint16_t dataPort() const { return decoder_.dataPort(); }
    // Bytes stored through out() since the collector was made, repeats
    // included: the WRITEBYTEs it has seen.
    std::uint64_t stores() const { return stored_; }
    // Marks which of the writes were the load's fill (ImageLoader::filled()):
    // those of `filled` that this collector saw written.
    void markFilled(const std::bitset<LoadWrites::kSize>& filled, std::uint8_t byte)
    {
        writes_.filled = filled & writes_.written;
        writes_.fillByte = byte;
    }
    // Forgets the writes, for the next load.
    void clear() { writes_.clear(); }

private:
    SimulatedEmulator decoder_;
    std::uint64_t stored_ = 0;
    LoadWrites writes_;
};

} // namespace eprom
