#include "loaders/LineReader.h"

#include "loaders/ImageFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace eprom {

bool LineReader::refill()
{
    if (eof_)
        return false;
    if (checkpoint_)
        checkpoint_();
    const ssize_t got = file_.read(buffer_.data(), buffer_.size());
    if (got < 0)
        throw ReadError(std::strerror(errno));
    if (got == 0) {
        if (consumed_ < expected_)
            throw ReadError("Read beyond end of file");
        eof_ = true;
        return false;
    }
    consumed_ += static_cast<std::uint64_t>(got);
    next_ = 0;
    end_ = static_cast<std::size_t>(got);
    return true;
}

std::string_view LineReader::readLine()
{
    line_.clear();
    ended_ = false;
    for (;;) {
        if (next_ == end_ && !refill())
            break;
        // Take the run of ordinary characters in one go.
        const char* begin = buffer_.data() + next_;
        const char* stop = std::find_if(begin, static_cast<const char*>(buffer_.data() + end_),
                                        [](char c) { return c == '\r' || c == '\n' || c == kCtrlZ; });
        const auto run = static_cast<std::size_t>(stop - begin);
        const std::size_t room = kMaxLine - line_.size();
        line_.append(begin, std::min(run, room));
        next_ += run;
        if (next_ == end_)
            continue;
        const char c = buffer_[next_];
        ended_ = true;
        if (c == kCtrlZ)
            break; // never consumed: the text ends here
        ++next_;
        if (c == '\r' && peek() == '\n')
            ++next_;
        break;
    }
    return line_;
}

} // namespace eprom
