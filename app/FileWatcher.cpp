#include "app/FileWatcher.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/inotify.h>
#include <system_error>
#include <unistd.h>

namespace eprom {

namespace {

// What happens to the file: written and closed, moved in or out, made,
// deleted, written to (a writer that keeps it open), attributes changed
// (touch, chmod).
constexpr std::uint32_t kFileEvents =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MODIFY | IN_ATTRIB;
// What happens to the folder itself: after these the watch sees nothing more.
constexpr std::uint32_t kFolderGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

// The backstop for a stop flag set without interrupting poll().
constexpr std::chrono::milliseconds kStopPoll{100};

[[noreturn]] void fail(int error, const std::string& what)
{
    throw std::system_error(error, std::generic_category(), what);
}

} // namespace

FileWatcher::FileWatcher(const std::filesystem::path& file)
    : folder_(file.has_parent_path() ? file.parent_path() : std::filesystem::path(".")), name_(file.filename().string())
{
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0)
        fail(errno, "Cannot watch " + file.string() + ": inotify");
    watch_ = ::inotify_add_watch(fd_, folder_.c_str(), kFileEvents | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
    if (watch_ < 0) {
        const int error = errno;
        ::close(fd_);
        fail(error, "Cannot watch the folder " + folder_.string());
    }
}

FileWatcher::~FileWatcher()
{
    ::close(fd_);
}

bool FileWatcher::drain()
{
    bool named = false;
    alignas(inotify_event) char buffer[4096 + sizeof(inotify_event) + NAME_MAX + 1];
    for (;;) {
        const ssize_t got = ::read(fd_, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return named;
            if (errno == EINTR)
                continue;
            fail(errno, "Cannot watch the folder " + folder_.string());
        }
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                named = true; // events were lost: the file may be among them
                continue;
            }
            if (event->wd == watch_ && (event->mask & kFolderGone))
                fail(ENOENT, "The watched folder " + folder_.string() + " was removed or moved");
            if (event->len > 0 && (event->mask & kFileEvents) && name_ == event->name)
                named = true;
        }
    }
}

FileWatcher::Outcome FileWatcher::wait(std::chrono::milliseconds settle, const std::atomic<bool>& stop)
{
    using Clock = std::chrono::steady_clock;
    bool changed = false;
    Clock::time_point lastEvent;
    for (;;) {
        if (stop.load())
            return Outcome::Stopped;
        std::chrono::milliseconds timeout = kStopPoll;
        if (changed) {
            const auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastEvent);
            if (quiet >= settle)
                return Outcome::Changed;
            timeout = std::min(timeout, settle - quiet);
        }
        pollfd watched{fd_, POLLIN, 0};
        const int ready = ::poll(&watched, 1, static_cast<int>(timeout.count()));
        if (ready < 0) {
            if (errno == EINTR)
                continue; // a signal: its handler may have set the stop flag
            fail(errno, "Cannot watch the folder " + folder_.string());
        }
        if (ready > 0 && drain()) {
            changed = true;
            lastEvent = Clock::now();
        }
    }
}

} // namespace eprom
