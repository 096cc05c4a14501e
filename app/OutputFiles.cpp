#include "app/OutputFiles.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace eprom {

namespace fs = std::filesystem;

namespace {

std::string systemError(const std::string& what, const std::string& path)
{
    return "cannot " + what + " " + path + ": " + std::strerror(errno);
}

// The name a link points to, so that the dump replaces the file and not the
// link; the name itself where it is no link or does not exist.
std::string resolved(const std::string& path)
{
    std::error_code error;
    const fs::path target = fs::canonical(path, error);
    return error ? path : target.string();
}

} // namespace

bool sameFile(const std::string& a, const std::string& b)
{
    struct stat first {};
    struct stat second {};
    const bool firstExists = ::stat(a.c_str(), &first) == 0;
    const bool secondExists = ::stat(b.c_str(), &second) == 0;
    if (firstExists && secondExists)
        return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    if (firstExists != secondExists)
        return false;
    std::error_code error;
    const fs::path x = fs::weakly_canonical(fs::absolute(a, error), error);
    const fs::path y = fs::weakly_canonical(fs::absolute(b, error), error);
    return x == y;
}

std::optional<std::string> outputClash(const std::string& image,
                                       const std::vector<std::pair<std::string, std::string>>& outputs)
{
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const auto& [option, path] = outputs[i];
        if (sameFile(path, image))
            return option + " " + path + " is the image itself; writing it would destroy the image";
        for (std::size_t j = 0; j < i; ++j)
            if (sameFile(path, outputs[j].second))
                return option + " and " + outputs[j].first + " name the same file " + path;
        struct stat info {};
        if (option == "--dump" && ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
            return "--dump " + path + " is not a regular file";
    }
    return std::nullopt;
}

DumpFile::~DumpFile()
{
    discard();
}

void DumpFile::discard() noexcept
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    if (!temporary_.empty())
        ::unlink(temporary_.c_str());
    temporary_.clear();
}

std::optional<std::string> DumpFile::open()
{
    const fs::path target = resolved(path_);
    std::string hidden = ".";
    hidden += target.filename().string();
    hidden += ".XXXXXX";
    std::string pattern = (target.parent_path() / hidden).string();
    fd_ = ::mkstemp(pattern.data());
    if (fd_ < 0)
        return systemError("write", path_);
    temporary_ = pattern;
    // mkstemp makes a private file; a dump gets what any new file would.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd_, 0666 & ~mask);
    return std::nullopt;
}

std::optional<std::string> DumpFile::commit(std::span<const std::uint8_t> memory)
{
    const std::uint8_t* data = memory.data();
    std::size_t left = memory.size();
    while (left > 0) {
        const ssize_t written = ::write(fd_, data, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            const std::string message = systemError("write", path_);
            discard();
            return message;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 || ::rename(temporary_.c_str(), resolved(path_).c_str()) != 0) {
        const std::string message = systemError("write", path_);
        discard();
        return message;
    }
    temporary_.clear();
    return std::nullopt;
}

} // namespace eprom
