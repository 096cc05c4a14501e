#pragma once

#include "loaders/ImageFile.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace eprom {

// Reads a binary image byte by byte, up to the size the file had when it was
// opened, through a buffer so that a byte costs no system call. A file that
// ends early (truncated while it is read) or fails to read throws ReadError.
class ByteReader {
public:
    explicit ByteReader(const ImageFile& file) : fd_(file.fd()), remaining_(file.size()) {}

    bool atEnd() const { return next_ == end_ && remaining_ == 0; }

    std::uint8_t next()
    {
        if (next_ == end_)
            refill();
        return buffer_[next_++];
    }

private:
    void refill();

    int fd_;
    std::uint64_t remaining_; // bytes not yet in the buffer
    std::size_t next_ = 0;
    std::size_t end_ = 0;
    std::array<std::uint8_t, 65536> buffer_;
};

} // namespace eprom
