#include "app/OutputFiles.h"

#include "control/TextEscapes.h"
#include "loaders/FormatGuess.h"
#include "loaders/Formats.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace eprom {

namespace fs = std::filesystem;

namespace {

std::string systemError(const std::string& what, const std::string& path, int error)
{
    return "cannot " + what + " " + path + ": " + std::strerror(error);
}

// The file a dump replaces: where a symbolic link points, followed link by
// link, so that the dump replaces the file and not the link, also when the
// link points at nothing yet; the name itself where it is no link.
std::string resolved(const std::string& path)
{
    fs::path here(path);
    std::error_code error;
    for (int links = 0; links < 40 && fs::is_symlink(fs::symlink_status(here, error)); ++links) {
        const fs::path target = fs::read_symlink(here, error);
        if (error)
            break;
        here = target.is_absolute() ? target : here.parent_path() / target;
    }
    return here.string();
}

// Linux allows 255 bytes in one name.
constexpr std::size_t kNameMax = 255;

} // namespace

std::optional<std::string> regularFileHead(const std::string& path, std::size_t size)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    // O_NONBLOCK: should the name become a FIFO after the stat, the open
    // does not wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    std::optional<std::string> head;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        head.emplace(size, '\0');
        std::size_t got = 0;
        while (got < size) {
            const ssize_t n = ::pread(fd, head->data() + got, size - got, static_cast<off_t>(got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                head.reset();
                break;
            }
            if (n == 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        if (head)
            head->resize(got);
    }
    ::close(fd);
    return head;
}

namespace {

// The row of the format that the file at `path` holds (imageFormatOf).
const FormatRow* imageRowOf(const std::string& path)
{
    const std::string head = regularFileHead(path, kFormatHeadBytes).value_or(std::string());
    std::optional<FileFormat> format = formatOfMagic(head);
    if (!format)
        format = formatOfContent(head);
    // A loader drops one stray line: a first line that is a broken record
    // does not hide the records after it.
    if (const std::size_t end = head.find('\n'); !format && end != std::string::npos)
        format = formatOfContent(std::string_view(head).substr(end + 1));
    return format ? &formatRow(*format) : nullptr;
}

} // namespace

const char* imageFormatOf(const std::string& path)
{
    const FormatRow* row = imageRowOf(path);
    // The tail of the row's literal "an S-record": it ends where that does.
    return row != nullptr ? row->shortName().data() : nullptr;
}

namespace {

// A line as the trace writes it: the port in upper-case hex, a blank, the
// value in two upper-case hex digits ("37A 0C"); a CR before the LF passes.
bool isTraceLine(std::string_view line)
{
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    const auto upperHex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
    const std::size_t blank = line.find(' ');
    if (blank == 0 || blank == std::string_view::npos || blank > 8 || line.size() != blank + 3)
        return false;
    for (std::size_t i = 0; i < line.size(); ++i)
        if (i != blank && !upperHex(line[i]))
            return false;
    return true;
}

// The first line of `head` that no trace writes, as "line 2 "...""; none
// where every line is a trace's. The head may end inside a line where the
// file goes on: that piece is not judged, unless it is all there is.
std::optional<std::string> foreignLine(std::string_view head, bool cut)
{
    if (const std::size_t last = head.rfind('\n'); cut && last != std::string_view::npos)
        head = head.substr(0, last + 1);
    std::size_t number = 0;
    while (!head.empty()) {
        const std::size_t end = head.find('\n');
        const std::string_view line = head.substr(0, end);
        ++number;
        if (!isTraceLine(line)) {
            const std::string_view shown = line.substr(0, 40);
            return "line " + std::to_string(number) + " \"" + std::string(shown) +
                   (shown.size() < line.size() ? "...\"" : "\"") + ", which no trace writes";
        }
        head = end == std::string_view::npos ? std::string_view{} : head.substr(end + 1);
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> notATrace(const std::string& path)
{
    const std::optional<std::string> head = regularFileHead(path, kFormatHeadBytes);
    if (!head)
        return std::nullopt;
    for (std::size_t at = 0; at < head->size(); ++at) {
        const auto byte = static_cast<unsigned char>((*head)[at]);
        if ((byte >= 0x20 && byte <= 0x7E) || byte == '\n' || byte == '\r')
            continue;
        char text[64];
        std::snprintf(text, sizeof text, "a byte 0x%02X at offset %zu", byte, at);
        return std::string(text);
    }
    return foreignLine(*head, head->size() == kFormatHeadBytes);
}

bool isStreamFile(const std::string& path, std::FILE* stream)
{
    struct stat named {};
    struct stat open {};
    const int fd = stream != nullptr ? ::fileno(stream) : -1;
    return fd >= 0 && ::stat(path.c_str(), &named) == 0 && ::fstat(fd, &open) == 0 && named.st_dev == open.st_dev &&
           named.st_ino == open.st_ino;
}

std::optional<std::string> dumpNameProblem(const std::string& path)
{
    const fs::path name(path);
    const std::string last = name.filename().string();
    std::error_code error;
    if (last.empty() || last == "." || last == ".." || fs::is_directory(name, error))
        return "--dump " + path + " is not a regular file";
    return std::nullopt;
}

std::optional<std::string> streamClash(const std::vector<std::pair<std::string, std::string>>& outputs,
                                       std::FILE* out, std::FILE* err)
{
    for (const auto& [option, path] : outputs) {
        if (option == "--dump" && isStreamFile(path, out))
            return "--dump " + path + " is stdout's own file; a dump must be a file of its own";
        if (isStreamFile(path, err))
            return option + " " + path + " is stderr's own file" +
                   (option == "--trace" ? "; --trace - writes the trace to stdout" : "");
    }
    return std::nullopt;
}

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
        if (!image.empty() && sameFile(path, image))
            return option + " " + path + " is the image itself; writing it would destroy the image";
        for (std::size_t j = 0; j < i; ++j)
            if (sameFile(path, outputs[j].second))
                return option + " and " + outputs[j].first + " name the same file " + path;
        // The image meant, given to the option by mistake
        // ("eprom-emulator --trace rom.hex"), or another one.
        if (const FormatRow* row = imageRowOf(path))
            return option + " " + shellQuoted(path) + " holds " + std::string(row->heldAs) +
                   " image, which the " + option.substr(2) + " would overwrite; name another file for it";
        if (option == "--trace")
            if (const std::optional<std::string> foreign = notATrace(path))
                return "--trace " + shellQuoted(path) + " is no trace (it holds " + *foreign +
                       "), which the trace would overwrite; name another file for it";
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
    removedAtOnce_.reset();
}

std::optional<std::string> DumpFile::open()
{
    const fs::path target = resolved(path_);
    struct stat old {};
    const bool replaces = ::stat(target.c_str(), &old) == 0;
    // A file that may not be written is kept: a golden image made read-only
    // (mode 444) stays as it is, root's run included.
    if (replaces && (::access(target.c_str(), W_OK) != 0 || (old.st_mode & 0222) == 0))
        return systemError("write", path_, EACCES);
    // The temporary name is the file's own behind a dot, shortened where
    // that would be longer than a name may be.
    const std::string suffix = ".XXXXXX";
    std::string hidden = "." + target.filename().string();
    if (hidden.size() + suffix.size() > kNameMax)
        hidden.resize(kNameMax - suffix.size());
    std::string pattern = (target.parent_path() / (hidden + suffix)).string();
    fd_ = ::mkstemp(pattern.data());
    if (fd_ < 0)
        return systemError("write", path_, errno);
    temporary_ = pattern;
    removedAtOnce_.emplace(pattern);
    if (replaces) {
        // The new file keeps the old one's permissions and group.
        if (::fchown(fd_, static_cast<uid_t>(-1), old.st_gid) != 0) {
            // Not a member of that group: the file gets the user's own.
        }
        ::fchmod(fd_, old.st_mode & 07777);
    } else {
        // mkstemp makes a private file; a dump gets what any new file would.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd_, 0666 & ~mask);
    }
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
            const std::string message = systemError("write", path_, written < 0 ? errno : ENOSPC);
            discard();
            return message;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 || ::rename(temporary_.c_str(), resolved(path_).c_str()) != 0) {
        const std::string message = systemError("write", path_, errno);
        discard();
        return message;
    }
    temporary_.clear();
    removedAtOnce_.reset();
    return std::nullopt;
}

} // namespace eprom
