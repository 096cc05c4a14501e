#pragma once

#include "link/PortOutput.h"

#include <cerrno>
#include <cstdio>
#include <poll.h>
#include <stdio_ext.h>
#include <unistd.h>

namespace eprom {

// Passes every write on to another port and logs it to a stream as one line:
// port and value in upper-case hex with one blank between, e.g. "37A 0C".
// Streaming keeps memory flat however long the load.
//
// The stream is flushed before its buffer would fill, so that each write
// that reaches the file ends at the end of a line: a program that ends at
// once (a second Ctrl-C, a kill) leaves whole lines. A buffer of the usual
// 4096 bytes is also one write that a pipe takes whole.
class TracingPort final : public PortOutput {
public:
    TracingPort(PortOutput& inner, std::FILE* log) : inner_(inner), log_(log), fd_(::fileno(log)) {}

    void out(std::uint16_t port, std::uint8_t value) override
    {
        if (error_ == 0) {
            errno = 0;
            if ((__fpending(log_) + kLongestLine > __fbufsize(log_) && std::fflush(log_) != 0) ||
                std::fprintf(log_, "%X %02X\n", static_cast<unsigned>(port), static_cast<unsigned>(value)) < 0)
                error_ = errno != 0 ? errno : EIO;
        } else {
            // After a failed write the log is given up: a later line would
            // leave a gap in the middle.
        }
        inner_.out(port, value);
    }

    // The write goes to the port, and its line straight to the log's file,
    // after the lines already there (those still in the stream's buffer are
    // lost with the program). A log that takes no write within 100 ms is
    // left as it is.
    bool outFromSignalHandler(std::uint16_t port, std::uint8_t value) noexcept override
    {
        if (!inner_.outFromSignalHandler(port, value))
            return false;
        char line[kLongestLine];
        std::size_t length = 0;
        const char* const digits = "0123456789ABCDEF";
        bool leading = true;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned digit = (port >> shift) & 0xFu;
            leading = leading && digit == 0 && shift > 0;
            if (!leading)
                line[length++] = digits[digit];
        }
        line[length++] = ' ';
        line[length++] = digits[value >> 4];
        line[length++] = digits[value & 0xFu];
        line[length++] = '\n';
        pollfd writable{fd_, POLLOUT, 0};
        if (error_ == 0 && fd_ >= 0 && ::poll(&writable, 1, 100) > 0 && (writable.revents & POLLOUT) != 0) {
            if (::write(fd_, line, length) < 0) {
                // Nothing more can be done for the log now.
            }
        }
        return true;
    }

    // The error of the first write that failed, or 0.
    int error() const { return error_; }

private:
    static constexpr std::size_t kLongestLine = 8; // "FFFF FF\n"

    PortOutput& inner_;
    std::FILE* log_;
    int fd_;
    int error_ = 0;
};

} // namespace eprom
