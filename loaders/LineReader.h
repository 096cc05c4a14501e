#pragma once

#include "loaders/ImageFile.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace eprom {

// Splits a text image into lines. A UTF-8 byte order mark at the start of
// the file (some Windows editors write one) is passed over. A line ends at CR LF, at CR alone or at LF
// alone, so files from DOS, classic Mac and Unix tools all read the same way.
// A line is kept up to kMaxLine characters (the longest valid record of either
// format fits); the rest of a longer line is skipped up to its end. The text
// ends at the first Ctrl-Z or at the end of the file; the Ctrl-Z is never
// consumed, and a line read after the end is empty. A file that ends before
// the size it had when it was opened was cut short while it was read (another
// program truncated it): that throws ReadError, as a binary image does.
//
// `checkpoint` runs before every read of the file, also in the middle of a
// line: a line of gigabytes, or one that keeps growing, can still be stopped
// (the checkpoint throws to end the reading).
class LineReader {
public:
    static constexpr std::size_t kMaxLine = 1024;
    static constexpr char kCtrlZ = 26;

    LineReader(ImageFile& file, std::function<void()> checkpoint = {})
        : file_(file), expected_(file.size()), checkpoint_(std::move(checkpoint))
    {
        line_.reserve(kMaxLine);
    }

    // True when the next character is a Ctrl-Z or no character is left.
    bool atEnd()
    {
        const int c = peek();
        return c < 0 || c == kCtrlZ;
    }

    // The next line without its line end. Valid until the next call of
    // readLine() or atEnd(): it may lie in the read buffer.
    std::string_view readLine();
    // Whether the line readLine() gave last ended with a line end (or a
    // Ctrl-Z); false for one the end of the file cut off, the last line of
    // a file that does not end in a line end.
    bool lineEnded() const { return ended_; }
    // The file's first bytes (up to kHeadBytes), once the first line has
    // been asked for: what tells a compressed or UTF-16 file, or a COFF
    // file by its 20-byte header.
    static constexpr std::size_t kHeadBytes = 20;
    std::string_view head() const { return {head_.data(), headSize_}; }

private:
    int peek()
    {
        if (next_ == end_ && !refill())
            return -1;
        return static_cast<unsigned char>(buffer_[next_]);
    }
    bool refill();

    ImageFile& file_; // reads through it, for its check of what was read
    std::uint64_t expected_;
    std::function<void()> checkpoint_;
    std::uint64_t consumed_ = 0; // bytes read from the file so far
    std::size_t next_ = 0;
    std::size_t end_ = 0;
    bool eof_ = false;
    bool ended_ = false;
    std::string line_;
    std::array<char, kHeadBytes> head_{};
    std::size_t headSize_ = 0;
    std::array<char, kReadBlock> buffer_;
};

} // namespace eprom
