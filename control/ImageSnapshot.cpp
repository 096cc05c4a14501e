#include "control/ImageSnapshot.h"

#include "loaders/ElfImage.h"
#include "loaders/FormatGuess.h"
#include "loaders/TextRecord.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace eprom {

namespace {

extern "C" void ignoreLeaseBreak(int)
{
    // The break is seen with F_GETLEASE after the read; the signal only
    // must not end the program.
}

// Whether a lease break's signal (SIGIO) is harmless here: handled or
// ignored already, or given a handler that does nothing. Decided once.
bool leaseSignalHarmless()
{
    static bool harmless = false;
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current {};
        if (::sigaction(SIGIO, nullptr, &current) != 0)
            return;
        if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) {
            harmless = true; // someone's handler, or ignored
            return;
        }
        struct sigaction action {};
        action.sa_handler = ignoreLeaseBreak;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        harmless = ::sigaction(SIGIO, &action, nullptr) == 0;
    });
    return harmless;
}

const char* kindOf(mode_t mode)
{
    if (S_ISFIFO(mode))
        return "FIFO";
    if (S_ISDIR(mode))
        return "folder";
    if (S_ISSOCK(mode))
        return "socket";
    return "device";
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// The whole file from its start; false with `problem` set when it cannot be
// read or is too large.
bool readAll(int fd, std::string& data, std::string& problem)
{
    data.clear();
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_size > 0 &&
        static_cast<std::uint64_t>(info.st_size) <= ImageSnapshot::kMaxBytes)
        data.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(data.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            problem = std::strerror(errno);
            return false;
        }
        if (got == 0)
            return true;
        if (data.size() + static_cast<std::size_t>(got) > ImageSnapshot::kMaxBytes) {
            problem = "it is larger than 64 MiB";
            return false;
        }
        data.append(buffer, static_cast<std::size_t>(got));
    }
}

Snapshot with(Snapshot::State state)
{
    Snapshot snapshot;
    snapshot.state = state;
    return snapshot;
}

Snapshot unreadable(int error)
{
    Snapshot snapshot = with(Snapshot::State::Unreadable);
    snapshot.problem = std::strerror(error);
    return snapshot;
}

Snapshot notRegular(mode_t mode)
{
    Snapshot snapshot = with(Snapshot::State::NotRegular);
    snapshot.kind = kindOf(mode);
    return snapshot;
}

} // namespace

Snapshot ImageSnapshot::take(const std::string& path, std::optional<FileFormat> format, const Options& options)
{
    if (options.hook)
        options.hook(Step::Open);
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return errno == ENOENT || errno == ENOTDIR ? with(Snapshot::State::Gone) : unreadable(errno);
    if (!S_ISREG(info.st_mode))
        return notRegular(info.st_mode);
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return with(Snapshot::State::Gone);
        // Another program's write lease (a file server's) is being broken.
        if (errno == EWOULDBLOCK)
            return with(Snapshot::State::WriterActive);
        return errno == ENXIO ? notRegular(S_IFSOCK) : unreadable(errno);
    }
    if (::fstat(fd.get(), &info) != 0)
        return unreadable(errno);
    if (!S_ISREG(info.st_mode))
        return notRegular(info.st_mode);

    bool leased = false;
    if (options.leases && leaseSignalHarmless()) {
        if (::fcntl(fd.get(), F_SETLEASE, F_RDLCK) == 0)
            leased = true;
        else if (errno == EAGAIN)
            return with(Snapshot::State::WriterActive); // open for writing somewhere
        // Any other refusal: no lease on this file system, or not ours.
    }
    if (options.hook)
        options.hook(Step::Read);
    auto bytes = std::make_shared<ImageBytes>();
    bytes->name = path;
    std::string problem;
    const bool read = readAll(fd.get(), bytes->data, problem);
    if (leased) {
        // A writer that opened the file meanwhile broke the lease: what was
        // read may be older than what it is writing. Given back at once, so
        // that its open goes on.
        const int held = ::fcntl(fd.get(), F_GETLEASE);
        ::fcntl(fd.get(), F_SETLEASE, F_UNLCK);
        if (held != F_RDLCK)
            return with(Snapshot::State::WriterActive);
    }
    if (!read) {
        Snapshot snapshot = with(Snapshot::State::Unreadable);
        snapshot.problem = problem;
        return snapshot;
    }
    if (!leased) {
        // No lease to tell of writers: the same bytes read again, or a
        // writer was at the file.
        std::string again;
        if (!readAll(fd.get(), again, problem) || again != bytes->data)
            return with(Snapshot::State::WriterActive);
    }

    Snapshot snapshot = with(bytes->data.empty() ? Snapshot::State::Empty : Snapshot::State::Ready);
    snapshot.leased = leased;
    snapshot.image = bytes;
    if (!format)
        format = guessFormat(std::string_view(bytes->data).substr(0, kFormatHeadBytes), path).format;
    if (const TextFormat* text = format ? textFormatOf(*format) : nullptr; text != nullptr && !bytes->data.empty()) {
        const TextEnd end = textEndOf(snapshot.image, *text);
        snapshot.endsInEndRecord = end.endsInEndRecord();
        snapshot.sign = end.sign(*text);
        if (snapshot.sign != TextEnd::Sign::None)
            snapshot.state = Snapshot::State::Unfinished;
    }
    // A linker's output is whole once its headers and every loadable
    // segment lie within it; before that it is still being written.
    if (format == FileFormat::Elf && !bytes->data.empty() && !elfIsWhole(bytes->data)) {
        snapshot.sign = TextEnd::Sign::ElfCut;
        snapshot.state = Snapshot::State::Unfinished;
    }
    return snapshot;
}

} // namespace eprom
