#include "control/ImageSnapshot.h"

#include "loaders/FormatGuess.h"
#include "loaders/Formats.h"
#include "loaders/TextRecord.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <variant>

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

// The leases this process holds now, and a Ctrl-Z that came meanwhile.
std::atomic<int> leasesHeld{0};
std::atomic<bool> stopDeferred{false};
std::atomic<void (*)()> deferredStop{nullptr};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<void (*)()>::is_always_lock_free,
              "a signal handler looks at these");

// The span in which this thread may hold a lease: opened before the lease is
// asked for (a Ctrl-Z right after the grant must find it), closed once it is
// given back, when a stop deferred meanwhile is made.
class LeaseSpan {
public:
    LeaseSpan() { leasesHeld.fetch_add(1); }
    ~LeaseSpan() { close(); }
    LeaseSpan(const LeaseSpan&) = delete;
    LeaseSpan& operator=(const LeaseSpan&) = delete;
    void close()
    {
        if (!std::exchange(open_, false))
            return;
        if (leasesHeld.fetch_sub(1) == 1 && stopDeferred.exchange(false))
            if (void (*stop)() = deferredStop.load())
                stop();
    }

private:
    bool open_ = true;
};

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
// read or is too large. With `leased`, the read ends early (true, `broken`
// set) as soon as a writer's open breaks the lease.
bool readAll(int fd, std::string& data, std::string& problem, bool leased = false, bool* broken = nullptr)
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
        if (leased && ::fcntl(fd, F_GETLEASE) != F_RDLCK) {
            *broken = true;
            return true;
        }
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

// Opens a regular file by `path` for reading, never anything else: the
// descriptor, or the snapshot that says why there is none. `info` is the
// open file's.
std::variant<int, Snapshot> openRegular(const std::string& path, struct stat& info)
{
    if (::stat(path.c_str(), &info) != 0)
        return errno == ENOENT || errno == ENOTDIR || errno == ELOOP ? with(Snapshot::State::Gone) : unreadable(errno);
    if (!S_ISREG(info.st_mode))
        return notRegular(info.st_mode);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return with(Snapshot::State::Gone);
        // Another program's write lease (a file server's) is being broken.
        if (errno == EWOULDBLOCK)
            return with(Snapshot::State::WriterActive);
        return errno == ENXIO ? notRegular(S_IFSOCK) : unreadable(errno);
    }
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const Snapshot why = S_ISREG(info.st_mode) ? unreadable(errno) : notRegular(info.st_mode);
        ::close(fd);
        return why;
    }
    return fd;
}

// The whole file read under a read lease where one can be had: the bytes,
// or the snapshot that says why there are none. `leased`: no writer had it
// and none came; `held`: a writer had it open as it was looked at.
std::variant<std::shared_ptr<ImageBytes>, Snapshot> readUnderLease(int fd, const ImageSnapshot::Options& options,
                                                                   bool& leased, bool& held)
{
    const auto setLease = [&options](int file, int lease) {
        return options.setLease ? options.setLease(file, lease) : ::fcntl(file, F_SETLEASE, lease);
    };
    std::optional<LeaseSpan> span;
    if (options.leases && leaseSignalHarmless() &&
        leasesKnowEveryWriter(options.fileSystem ? options.fileSystem(fd) : fileSystemOf(fd))) {
        span.emplace();
        if (setLease(fd, F_RDLCK) == 0)
            leased = true;
        else
            held = errno == EAGAIN; // open for writing somewhere
        // Any other refusal: not ours to lease.
        if (!leased)
            span->close();
    }
    if (options.hook)
        options.hook(ImageSnapshot::Step::Read);
    auto bytes = std::make_shared<ImageBytes>();
    std::string problem;
    bool broken = false;
    const bool read = readAll(fd, bytes->data, problem, leased, &broken);
    if (leased) {
        // A writer that opened the file meanwhile broke the lease: what was
        // read may be older than what it is writing. Given back at once, so
        // that its open goes on.
        broken = broken || ::fcntl(fd, F_GETLEASE) != F_RDLCK;
        setLease(fd, F_UNLCK);
        span->close();
        if (broken)
            return with(Snapshot::State::WriterActive);
    }
    if (!read) {
        Snapshot snapshot = with(Snapshot::State::Unreadable);
        snapshot.problem = problem;
        return snapshot;
    }
    // No lease to tell of writers: the same bytes read again, or a writer
    // was at the file.
    std::string again;
    if (!leased && (!readAll(fd, again, problem) || again != bytes->data))
        return with(Snapshot::State::WriterActive);
    return bytes;
}

// What the content of `snapshot`'s bytes tells in `format` (none: the one
// they show, else the name's): whether a text image ends as a finished
// save, whether a file that tells when it is whole (ELF) is.
void judgeContent(Snapshot& snapshot, std::optional<FileFormat> format, const std::string& path)
{
    const std::string& data = snapshot.image->data;
    if (!format)
        format = guessFormat(std::string_view(data).substr(0, kFormatHeadBytes), path).format;
    const FormatRow* row = format ? &formatRow(*format) : nullptr;
    if (const TextSyntax* text = row ? row->text : nullptr; text != nullptr && !data.empty()) {
        snapshot.text = true;
        const TextEnd end = textEndOf(snapshot.image, *text);
        snapshot.endsInEndRecord = end.endsInEndRecord();
        snapshot.anyRecord = end.anyRecord;
        snapshot.sign = end.sign(*text);
        if (snapshot.sign != TextEnd::Sign::None)
            snapshot.state = Snapshot::State::Unfinished;
    }
    // A file of a format that tells when it is whole by its row (a
    // linker's output: its headers and every loadable segment within it)
    // is still being written until it is.
    if (row && row->whole != nullptr && !data.empty() && !row->whole(data)) {
        snapshot.sign = TextEnd::Sign::NotWhole;
        snapshot.state = Snapshot::State::Unfinished;
    }
}

} // namespace

Snapshot ImageSnapshot::take(const std::string& path, std::optional<FileFormat> format, const Options& options,
                             const std::string& name)
{
    if (options.hook)
        options.hook(Step::Open);
    struct stat info {};
    std::variant<int, Snapshot> opened = openRegular(path, info);
    if (Snapshot* why = std::get_if<Snapshot>(&opened))
        return std::move(*why);
    const Descriptor fd(std::get<int>(opened));
    bool leased = false;
    bool held = false;
    std::variant<std::shared_ptr<ImageBytes>, Snapshot> read = readUnderLease(fd.get(), options, leased, held);
    if (Snapshot* why = std::get_if<Snapshot>(&read))
        return std::move(*why);
    const std::shared_ptr<ImageBytes> bytes = std::get<std::shared_ptr<ImageBytes>>(read);
    bytes->name = name.empty() ? path : name;

    Snapshot snapshot = with(bytes->data.empty() ? Snapshot::State::Empty : Snapshot::State::Ready);
    snapshot.leased = leased;
    snapshot.image = bytes;
    judgeContent(snapshot, format, path);
    snapshot.device = static_cast<std::uint64_t>(info.st_dev);
    snapshot.inode = static_cast<std::uint64_t>(info.st_ino);
    if (held)
        snapshot.state = Snapshot::State::WriterActive; // the bytes kept: the writer may never close
    return snapshot;
}

bool ImageSnapshot::deferStop() noexcept
{
    if (deferredStop.load() == nullptr || leasesHeld.load() == 0)
        return false;
    stopDeferred.store(true);
    // The reader may have given its lease back just now, before it could see
    // the flag: then the handler stops, unless the reader took the flag.
    if (leasesHeld.load() == 0 && stopDeferred.exchange(false))
        return false;
    return true;
}

void ImageSnapshot::setDeferredStop(void (*stop)()) noexcept
{
    deferredStop.store(stop);
}

} // namespace eprom
