#pragma once

#include "loaders/ImageFile.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace eprom {

// Reads a binary image byte by byte through a buffer, so that a byte costs
// no system call. A file with a size is read up to the size it had when it
// was opened; one that ends early (truncated while it is read) or fails to
// read throws ReadError. A file whose size is 0 may be a pipe or a pseudo
// file (/proc/version): it is read to the real end of its data.
class ByteReader {
public:
    explicit ByteReader(ImageFile& file) : file_(file), remaining_(file.size()), toTheEnd_(file.size() == 0) {}

    bool atEnd()
    {
        if (next_ != end_)
            return false;
        if (!toTheEnd_)
            return remaining_ == 0;
        return !refill();
    }

    std::uint8_t next()
    {
        if (next_ == end_)
            refill();
        return buffer_[next_++];
    }

    // The bytes read ahead and not yet taken, a block read for them where
    // none are: at the start, the file's first block (its head).
    std::string_view ahead()
    {
        if (next_ == end_ && !atEnd())
            refill();
        return {reinterpret_cast<const char*>(buffer_.data()) + next_, end_ - next_};
    }

private:
    // False at the end of a file read to its end.
    bool refill();

    ImageFile& file_;         // reads through it, for its check of what was read
    std::uint64_t remaining_; // bytes not yet in the buffer, when the size is known
    bool toTheEnd_;
    std::size_t next_ = 0;
    std::size_t end_ = 0;
    std::array<std::uint8_t, kReadBlock> buffer_;
};

} // namespace eprom
