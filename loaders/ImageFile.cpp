#include "loaders/ImageFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

// xxHash compiled into this file, not linked as a library: XXH3 of the
// bytes read, for the check of a change while reading.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <array>

namespace eprom {

namespace {

// A network file system may answer fstat from attributes it cached before
// the file was rewritten elsewhere (sshfs for 20 s, NFS up to a minute). A
// read at the end it claims makes FUSE and NFS ask the server again, grown
// or shrunk alike, and the next fstat has the size the file really has, as
// far as this kernel can tell.
off_t trueSize(int fd, off_t claimed)
{
    if (claimed <= 0)
        return claimed; // a pseudo file: read to its end in any case
    char probe[2];
    ssize_t got;
    do {
        got = ::pread(fd, probe, sizeof probe, claimed - 1);
    } while (got < 0 && errno == EINTR);
    struct stat again {};
    if (got < 0 || ::fstat(fd, &again) != 0)
        return claimed;
    return again.st_size;
}

} // namespace

// A 64-bit XXH3 of the bytes in the order read, whatever the size of each
// read. Any change to them gives another digest but for odds of about one in
// 2^64. It takes 0.7 instructions per byte where zlib's CRC-32 took 3.9, and
// every load sums its file twice: for a 176 KB text image 1.1 million
// instructions less, an eighth of a whole eprom-load run.
struct ImageFile::Digest {
    Digest() { XXH3_64bits_reset(&state); }
    void add(const void* bytes, std::size_t size) { XXH3_64bits_update(&state, bytes, size); }
    std::uint64_t value() const { return XXH3_64bits_digest(&state); }

    XXH3_state_t state;
};

ImageFile::ImageFile(int fd, std::uint64_t size, bool regular)
    : fd_(fd), size_(size), regular_(regular), digest_(regular ? std::make_unique<Digest>() : nullptr)
{
}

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
            why = "it is a socket, not an image file";
        else if (error != ENOENT && error != ENOTDIR)
            why = std::strerror(error);
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !(S_ISREG(info.st_mode) || S_ISFIFO(info.st_mode))) {
        const int error = errno;
        why = S_ISDIR(info.st_mode) ? "it is a folder"
              : info.st_mode != 0   ? "it is a device, not an image file"
                                    : std::strerror(error);
        ::close(fd);
        return std::nullopt;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    const off_t size = S_ISREG(info.st_mode) ? trueSize(fd, info.st_size) : info.st_size;
    return ImageFile(fd, static_cast<std::uint64_t>(size), S_ISREG(info.st_mode));
}

ImageFile ImageFile::inMemory(SharedImage image)
{
    ImageFile file(-1, image->data.size(), false);
    file.memory_ = std::move(image);
    return file;
}

ImageFile::ImageFile(ImageFile&& other) noexcept
    : fd_(other.fd_), memory_(std::move(other.memory_)), size_(other.size_), regular_(other.regular_),
      digest_(std::move(other.digest_)), consumed_(other.consumed_), sawEnd_(other.sawEnd_), changed_(other.changed_)
{
    other.fd_ = -1;
}

ImageFile::~ImageFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

ssize_t ImageFile::read(void* buffer, std::size_t size)
{
    if (memory_) {
        const std::size_t left = memory_->data.size() - consumed_;
        const std::size_t got = std::min(size, left);
        std::memcpy(buffer, memory_->data.data() + consumed_, got);
        consumed_ += got;
        return static_cast<ssize_t>(got);
    }
    ssize_t got;
    do {
        got = ::read(fd_, buffer, size);
    } while (got < 0 && errno == EINTR);
    if (got > 0) {
        if (digest_)
            digest_->add(buffer, static_cast<std::size_t>(got));
        consumed_ += static_cast<std::uint64_t>(got);
    } else if (got == 0 && size > 0) {
        sawEnd_ = true;
    }
    return got;
}

void ImageFile::checkUnchanged() const
{
    if (!regular_ || !digest_)
        return;
    // The same bytes again, from the start: a writer that was at the file
    // while it was read leaves a difference (or the read was all of one
    // version, and the file still is).
    std::array<unsigned char, kReadBlock> buffer;
    Digest again;
    std::uint64_t at = 0;
    bool same = true;
    while (at < consumed_) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(consumed_ - at, buffer.size()));
        const ssize_t got = ::pread(fd_, buffer.data(), want, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw ReadError(std::strerror(errno));
        if (got == 0) {
            same = false; // shorter now
            break;
        }
        again.add(buffer.data(), static_cast<std::size_t>(got));
        at += static_cast<std::uint64_t>(got);
    }
    same = same && again.value() == digest_->value();
    // Read to its end (or, for a binary image, to its size): it must still
    // end there.
    if (same && (sawEnd_ || (size_ > 0 && consumed_ >= size_))) {
        ssize_t more;
        do {
            more = ::pread(fd_, buffer.data(), 1, static_cast<off_t>(consumed_));
        } while (more < 0 && errno == EINTR);
        same = more == 0;
    }
    changed_ = !same;
    if (changed_)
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
    if (regular_ || memory_)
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
