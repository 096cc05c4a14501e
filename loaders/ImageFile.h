#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace eprom {

// A file that opened but then failed to read (an I/O error, or a file that
// shrank under the reader). The text is the system's own.
class ReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An image file opened for reading only. Only a regular file opens: a missing
// name, a folder, a FIFO, a device or a name with a wildcard character does
// not, and the caller reports it as "File Not Found ". The name is used as it
// stands, untrimmed and without a default extension.
class ImageFile {
public:
    static std::optional<ImageFile> open(const std::string& name);

    ImageFile(ImageFile&& other) noexcept;
    ImageFile& operator=(ImageFile&&) = delete;
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;
    ~ImageFile();

    int fd() const { return fd_; }
    // Size when opened: a binary image is read up to here and no further.
    std::uint64_t size() const { return size_; }
    // Closes now and reports a failing close as a ReadError.
    void close();

private:
    ImageFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    int fd_;
    std::uint64_t size_;
};

} // namespace eprom
