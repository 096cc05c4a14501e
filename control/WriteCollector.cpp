/*
 * Feeds each port write to the decoder and records a byte whenever its store count moves, repeated
 * values included.
 */
#include "control/WriteCollector.h"

namespace eprom {

void WriteCollector::out(std::uint16_t port, std::uint8_t value)
{
    decoder_.out(port, value);
    if (decoder_.bytesStored() != stored_) {
        stored_ = decoder_.bytesStored();
        const std::uint16_t address = decoder_.latchedAddress();
        wrote(address, decoder_.memory()[address]);
    }
}

} // namespace eprom
