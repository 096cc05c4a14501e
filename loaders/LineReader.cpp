#include "loaders/LineReader.h"

#include "loaders/ImageFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace eprom {

namespace {

bool endsLine(char c)
{
    return c == '\r' || c == '\n' || c == LineReader::kCtrlZ;
}

// The first CR, LF or Ctrl-Z in [begin, end), or end. Sixteen characters a
// step where the processor compares them at once (every x86-64 does): a
// record line is 20 to 80 characters, and this search ran at three
// instructions per character of the image.
const char* lineEnd(const char* begin, const char* end)
{
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i ctrlZ = _mm_set1_epi8(LineReader::kCtrlZ);
    for (; end - begin >= 16; begin += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(begin));
        const __m128i ends = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, cr), _mm_cmpeq_epi8(chunk, lf)),
                                          _mm_cmpeq_epi8(chunk, ctrlZ));
        if (const int found = _mm_movemask_epi8(ends); found != 0)
            return begin + __builtin_ctz(static_cast<unsigned>(found));
    }
#endif
    return std::find_if(begin, end, endsLine);
}

} // namespace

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
    next_ = 0;
    end_ = static_cast<std::size_t>(got);
    if (consumed_ == 0) {
        headSize_ = std::min(end_, kHeadBytes);
        std::memcpy(head_.data(), buffer_.data(), headSize_);
        if (end_ >= 3 && std::memcmp(buffer_.data(), "\xEF\xBB\xBF", 3) == 0)
            next_ = 3;
    }
    consumed_ += static_cast<std::uint64_t>(got);
    return true;
}

std::string_view LineReader::readLine()
{
    // Nearly every line lies in the buffer whole, its end too: it is handed
    // out where it lies. A line that a read splits, or a CR as the last
    // character read (its LF may come with the next read), is put together
    // in line_ below.
    if (next_ < end_) {
        const char* begin = buffer_.data() + next_;
        const char* limit = buffer_.data() + end_;
        const char* stop = lineEnd(begin, limit);
        if (stop != limit && !(*stop == '\r' && stop + 1 == limit)) {
            next_ = static_cast<std::size_t>(stop - buffer_.data());
            ended_ = true;
            if (*stop != kCtrlZ) { // never consumed: the text ends here
                ++next_;
                if (*stop == '\r' && buffer_[next_] == '\n')
                    ++next_;
            }
            return {begin, std::min(static_cast<std::size_t>(stop - begin), kMaxLine)};
        }
    }
    line_.clear();
    ended_ = false;
    for (;;) {
        if (next_ == end_ && !refill())
            break;
        // Take the run of ordinary characters in one go.
        const char* begin = buffer_.data() + next_;
        const char* stop = lineEnd(begin, buffer_.data() + end_);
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
