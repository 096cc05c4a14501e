#include "loaders/ImageFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace eprom {

namespace {

std::string cannotOpen(const std::string& name, const std::string& why)
{
    return "Cannot open " + name + ": " + why;
}

} // namespace

std::optional<ImageFile> ImageFile::open(const std::string& name, std::string* problem)
{
    std::string ignored;
    std::string& why = problem != nullptr ? *problem : ignored;
    why.clear();
    // The empty file field becomes "*.* " before a run; on a system where
    // that could be a real file name it must still fail as a wildcard would.
    if (name.find_first_of("*?") != std::string::npos)
        return std::nullopt;
    // O_NONBLOCK so that naming a FIFO cannot hang the open when nothing
    // writes to it yet; reads block again below.
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        if (error == ENXIO) // a socket
            why = cannotOpen(name, "it is a socket, not an image file");
        else if (error != ENOENT && error != ENOTDIR)
            why = cannotOpen(name, std::strerror(error));
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !(S_ISREG(info.st_mode) || S_ISFIFO(info.st_mode))) {
        const int error = errno;
        why = cannotOpen(name, S_ISDIR(info.st_mode) ? "it is a folder"
                               : info.st_mode != 0   ? "it is a device, not an image file"
                                                     : std::strerror(error));
        ::close(fd);
        return std::nullopt;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return ImageFile(fd, static_cast<std::uint64_t>(info.st_size), S_ISREG(info.st_mode), info.st_mtim);
}

ImageFile::ImageFile(ImageFile&& other) noexcept
    : fd_(other.fd_), size_(other.size_), regular_(other.regular_), modified_(other.modified_)
{
    other.fd_ = -1;
}

ImageFile::~ImageFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void ImageFile::checkUnchanged() const
{
    struct stat now {};
    if (!regular_ || ::fstat(fd_, &now) != 0)
        return;
    if (static_cast<std::uint64_t>(now.st_size) != size_ || now.st_mtim.tv_sec != modified_.tv_sec ||
        now.st_mtim.tv_nsec != modified_.tv_nsec)
        throw ReadError("The image was changed by another program while it was read");
}

void ImageFile::close()
{
    const int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0)
        throw ReadError(std::strerror(errno));
}

bool ImageFile::readable(int timeoutMs) const
{
    if (regular_)
        return true;
    // The FIFO was opened without waiting for a writer. Until one comes,
    // a read would see end-of-file; poll reports neither data nor a hang-up
    // before a writer has opened it.
    pollfd watched{fd_, POLLIN, 0};
    const int ready = ::poll(&watched, 1, timeoutMs);
    if (ready < 0 && errno != EINTR)
        throw ReadError(std::strerror(errno));
    return ready > 0;
}

} // namespace eprom
