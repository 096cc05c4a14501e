#include "control/EventSource.h"

#include "control/TextEscapes.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace eprom {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(int error, const std::string& what)
{
    throw std::system_error(error, std::generic_category(), what);
}

// inotify_init1 says EMFILE both when the user's instances are used up and
// when this process has as many descriptors open as RLIMIT_NOFILE allows.
// At that limit any new descriptor is refused so.
bool atOpenFileLimit()
{
    const int probe = ::open("/", O_PATH | O_CLOEXEC);
    if (probe >= 0) {
        ::close(probe);
        return false;
    }
    return errno == EMFILE;
}

// ", 1024" for the process's limit of open files; "" when it has none.
std::string openFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return {};
    return ", " + std::to_string(limit.rlim_cur);
}

// Why no inotify instance can be had: the limit and what raises it, or the
// system's text.
std::string instanceTrouble(int error, bool atFileLimit)
{
    if (error == EMFILE && atFileLimit)
        return "no file descriptor is left for inotify (the limit is the process's open files" + openFileLimit() +
               ": raise it with ulimit -n)";
    switch (error) {
    case EMFILE:
        return "no inotify instance is left (the limit is fs.inotify.max_user_instances: raise it with sysctl)";
    case ENFILE:
        return "no file descriptor is left for inotify in the whole system (the limit is fs.file-max: raise it with "
               "sysctl)";
    default: return std::string("no inotify instance can be had (") + std::strerror(error) + ")";
    }
}

// Why inotify does not watch `place`.
std::string watchTrouble(int error, const fs::path& place)
{
    switch (error) {
    case ENOSPC: return "no inotify watch is left (the limit is fs.inotify.max_user_watches: raise it with sysctl)";
    case EACCES:
    case EPERM:
        return "inotify may not watch " + shellQuoted(place.string()) + " (" + std::strerror(error) +
               ": it may not be read)";
    default:
        return "inotify cannot watch " + shellQuoted(place.string()) + " (" + std::strerror(error) +
               "), and the watches it had are kept";
    }
}

} // namespace

bool isWatchLimit(int error)
{
    return error == ENOSPC || error == EACCES || error == EPERM;
}

EventSource::EventSource(fs::path file, std::string name, InotifyCalls calls)
    : file_(std::move(file)), name_(std::move(name)), calls_(std::move(calls))
{
    // Without it the watch still follows every change on the way that
    // inotify reports; only mounts go unnoticed.
    mountsFd_ = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
}

EventSource::~EventSource()
{
    if (fd_ >= 0)
        ::close(fd_);
    if (mountsFd_ >= 0)
        ::close(mountsFd_);
}

void EventSource::connect()
{
    if (fd_ >= 0)
        return;
    fd_ = calls_.init ? calls_.init(IN_NONBLOCK | IN_CLOEXEC) : ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    initError_ = fd_ < 0 ? errno : 0;
    atFileLimit_ = initError_ == EMFILE && atOpenFileLimit();
}

int EventSource::add(const fs::path& place, std::uint32_t mask)
{
    return calls_.addWatch ? calls_.addWatch(fd_, place.c_str(), mask) : ::inotify_add_watch(fd_, place.c_str(), mask);
}

void EventSource::remove(int wd)
{
    ::inotify_rm_watch(fd_, wd);
}

void EventSource::read(const std::function<void(const InotifyEvent&)>& heard)
{
    alignas(inotify_event) char buffer[4096 + sizeof(inotify_event) + NAME_MAX + 1];
    for (;;) {
        const ssize_t got = ::read(fd_, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                fail(errno, "Cannot watch " + name_);
            return;
        }
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            heard({event->wd, event->mask, event->len == 0 ? std::string_view() : std::string_view(event->name)});
        }
    }
}

EventSource::Ready EventSource::await(std::chrono::milliseconds timeout, const std::atomic<bool>& stop)
{
    // poll() passes over a descriptor of -1: no instance, the mount table
    // that could not be opened, no wake descriptor.
    pollfd watched[3] = {{fd_, POLLIN, 0}, {mountsFd_, POLLPRI, 0}, {wakeFd_, POLLIN, 0}};
    const int ready =
        ::poll(watched, 3, timeout == std::chrono::milliseconds::max() ? -1 : static_cast<int>(timeout.count()));
    if (ready < 0) {
        if (errno == EINTR)
            return {}; // a signal: its handler may have set the stop flag
        fail(errno, "Cannot watch " + name_);
    }
    if (watched[2].revents != 0 && !stop.load()) {
        char drop[64];
        [[maybe_unused]] const ssize_t ignored = ::read(wakeFd_, drop, sizeof drop);
    }
    return {watched[0].revents != 0, watched[1].revents != 0};
}

bool EventSource::Stamp::operator==(const Stamp& other) const
{
    return exists == other.exists && device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
           changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
}

EventSource::Stamp EventSource::stamp() const
{
    struct stat info {};
    Stamp now;
    if (::stat(file_.c_str(), &info) != 0)
        return now; // gone (or not reachable): that, too, is a state to compare
    now.exists = true;
    now.device = info.st_dev;
    now.inode = info.st_ino;
    now.size = info.st_size;
    now.modified = info.st_mtim;
    now.changed = info.st_ctim;
    return now;
}

bool EventSource::lookedChanged()
{
    const Stamp now = stamp();
    if (now == last_)
        return false;
    last_ = now;
    return true;
}

std::string EventSource::trouble(int error, const fs::path& place) const
{
    if (fd_ < 0)
        return instanceTrouble(initError_, atFileLimit_);
    return error != 0 ? watchTrouble(error, place) : std::string();
}

} // namespace eprom
