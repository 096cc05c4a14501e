#pragma once

#include "link/PortOutput.h"
#include "link/PortReservation.h"

#include <string>

namespace eprom {

// Stands for a chosen port that this machine does not have. Choosing it is
// not an error in itself (the setup dialog may offer it); a load run on it
// fails at its claim, before the image is opened, with the reason given.
class MissingPort final : public PortOutput, public PortReservation {
public:
    explicit MissingPort(std::string reason) : reason_(std::move(reason)) {}

    void claim() override { throw PortError(reason_); }
    void release() override {}
    void out(std::uint16_t, std::uint8_t) override { throw PortError(reason_); }

private:
    std::string reason_;
};

} // namespace eprom
