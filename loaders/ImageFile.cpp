#include "loaders/ImageFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace eprom {

std::optional<ImageFile> ImageFile::open(const std::string& name)
{
    // The empty file field becomes "*.* " before a run; on a system where
    // that could be a real file name it must still fail as a wildcard would.
    if (name.find_first_of("*?") != std::string::npos)
        return std::nullopt;
    // O_NONBLOCK so that naming a FIFO cannot hang the open; it is refused
    // below as not a regular file anyway.
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return ImageFile(fd, static_cast<std::uint64_t>(info.st_size));
}

ImageFile::ImageFile(ImageFile&& other) noexcept : fd_(other.fd_), size_(other.size_)
{
    other.fd_ = -1;
}

ImageFile::~ImageFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void ImageFile::close()
{
    const int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0)
        throw ReadError(std::strerror(errno));
}

} // namespace eprom
