#pragma once

#include "link/PortOutput.h"

#include <cstdio>

namespace eprom {

// Passes every write on to another port and logs it to a stream as one line:
// port and value in upper-case hex with one blank between, e.g. "37A 0C".
// Streaming keeps memory flat however long the load.
class TracingPort final : public PortOutput {
public:
    TracingPort(PortOutput& inner, std::FILE* log) : inner_(inner), log_(log) {}

    void out(std::uint16_t port, std::uint8_t value) override
    {
        std::fprintf(log_, "%X %02X\n", static_cast<unsigned>(port), static_cast<unsigned>(value));
        inner_.out(port, value);
    }

private:
    PortOutput& inner_;
    std::FILE* log_;
};

} // namespace eprom
