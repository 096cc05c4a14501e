/*
 * Fills the reader's buffer with the next block of the file, overwriting it from the start, so it
 * may run only once the buffered bytes are all taken.
 */
#include "loaders/ByteReader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace eprom {

bool ByteReader::refill()
{
    // Capped at remaining_, so bytes appended to a sized file after it was opened are not read.
    const auto want =
        toTheEnd_ ? buffer_.size() : static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, buffer_.size()));
    const ssize_t got = file_.read(buffer_.data(), want);
    if (got < 0)
        throw ReadError(std::strerror(errno));
    if (got == 0) {
        if (toTheEnd_)
            return false;
        throw ReadError("Read beyond end of file");
    }
    if (!toTheEnd_)
        remaining_ -= static_cast<std::uint64_t>(got);
    next_ = 0;
    end_ = static_cast<std::size_t>(got);
    return true;
}

} // namespace eprom
