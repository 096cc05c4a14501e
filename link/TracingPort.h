#pragma once

#include "link/PortOutput.h"

#include <cerrno>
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
        if (error_ == 0) {
            errno = 0;
            if (std::fprintf(log_, "%X %02X\n", static_cast<unsigned>(port), static_cast<unsigned>(value)) < 0)
                error_ = errno != 0 ? errno : EIO;
        } else {
            // After a failed write the log is given up: a later line would
            // leave a gap in the middle.
        }
        inner_.out(port, value);
    }

    // The error of the first write that failed, or 0.
    int error() const { return error_; }

private:
    PortOutput& inner_;
    std::FILE* log_;
    int error_ = 0;
};

} // namespace eprom
