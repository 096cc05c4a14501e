#include "control/FileWatcher.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/inotify.h>
#include <system_error>
#include <unistd.h>

namespace eprom {

namespace fs = std::filesystem;

namespace {

// What happens to the file: written and closed, moved in or out, made,
// deleted, written to (a writer that keeps it open), attributes changed
// (touch, chmod).
constexpr std::uint32_t kFileEvents =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MODIFY | IN_ATTRIB;
// After these the file is whole: no writer is known to be at it.
constexpr std::uint32_t kCompleteEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_ATTRIB;
// What happens to the folder itself: after these the watch sees nothing more.
constexpr std::uint32_t kFolderGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

// The backstop for a stop flag set without interrupting poll().
constexpr std::chrono::milliseconds kStopPoll{100};
// Links followed from one name, at most (as the kernel allows).
constexpr int kMaxLinks = 40;

[[noreturn]] void fail(int error, const std::string& what)
{
    throw std::system_error(error, std::generic_category(), what);
}

fs::path folderOf(const fs::path& file)
{
    return file.has_parent_path() ? file.parent_path() : fs::path(".");
}

} // namespace

FileWatcher::FileWatcher(const fs::path& file) : file_(file), folder_(folderOf(file))
{
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0)
        fail(errno, "Cannot watch " + file.string() + ": inotify");
    try {
        follow();
    } catch (...) {
        ::close(fd_);
        throw;
    }
}

FileWatcher::~FileWatcher()
{
    ::close(fd_);
}

int FileWatcher::addWatch(const fs::path& folder)
{
    return ::inotify_add_watch(fd_, folder.c_str(), kFileEvents | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
}

void FileWatcher::follow()
{
    std::vector<Watch> watches;
    // The image's own name, in its folder as named (a link to a folder on
    // the way is followed by the kernel).
    const int primary = addWatch(folder_);
    if (primary < 0)
        fail(errno, "Cannot watch the folder " + folder_.string());
    watches.push_back({primary, file_.filename().string(), true});
    std::error_code error;
    // A folder on the way that is a link: its re-pointing is seen in the
    // folder that holds it.
    for (fs::path part = folder_; part.has_relative_path() && part.has_filename(); part = part.parent_path()) {
        if (fs::is_symlink(fs::symlink_status(part, error))) {
            if (const int wd = addWatch(folderOf(part)); wd >= 0)
                watches.push_back({wd, part.filename().string(), false});
        }
        if (!part.has_parent_path())
            break;
    }
    // The image as a link: each target in its own folder.
    fs::path here = file_;
    for (int links = 0; links < kMaxLinks && fs::is_symlink(fs::symlink_status(here, error)); ++links) {
        const fs::path target = fs::read_symlink(here, error);
        if (error)
            break;
        here = target.is_absolute() ? target : folderOf(here) / target;
        if (const int wd = addWatch(folderOf(here)); wd >= 0)
            watches.push_back({wd, here.filename().string(), false});
    }
    // Folders no longer on the way are let go (their IN_IGNORED is skipped).
    for (const Watch& old : watches_)
        if (std::none_of(watches.begin(), watches.end(), [&](const Watch& w) { return w.wd == old.wd; }))
            ::inotify_rm_watch(fd_, old.wd);
    watches_ = std::move(watches);
}

FileWatcher::Seen FileWatcher::drain()
{
    Seen seen = Seen::Nothing;
    bool refollow = false;
    alignas(inotify_event) char buffer[4096 + sizeof(inotify_event) + NAME_MAX + 1];
    for (;;) {
        const ssize_t got = ::read(fd_, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                fail(errno, "Cannot watch the folder " + folder_.string());
            break;
        }
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                seen = Seen::Writing; // events were lost: the file may be among them
                refollow = true;
                continue;
            }
            if (event->mask & kFolderGone) {
                refollow = true; // the image's own folder is checked below
                continue;
            }
            for (const Watch& watch : watches_) {
                if (watch.wd != event->wd || event->len == 0 || !(event->mask & kFileEvents) ||
                    watch.name != event->name)
                    continue;
                seen = (event->mask & kCompleteEvents) ? Seen::Complete : Seen::Writing;
                refollow = refollow || !watch.primary || (event->mask & (IN_CREATE | IN_MOVED_TO));
            }
        }
    }
    if (refollow) {
        std::error_code error;
        if (!fs::is_directory(folder_, error))
            fail(ENOENT, "The watched folder " + folder_.string() + " was removed or moved");
        follow();
    }
    return seen;
}

FileWatcher::Outcome FileWatcher::wait(std::chrono::milliseconds settle, const std::atomic<bool>& stop)
{
    using Clock = std::chrono::steady_clock;
    Seen changed = Seen::Nothing;
    Clock::time_point lastEvent;
    for (;;) {
        if (stop.load())
            return Outcome::Stopped;
        std::chrono::milliseconds timeout = kStopPoll;
        if (changed != Seen::Nothing) {
            const auto quietNeeded = changed == Seen::Complete ? std::min(settle, kCompleteQuiet) : settle;
            const auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastEvent);
            if (quiet >= quietNeeded)
                return Outcome::Changed;
            timeout = std::min(timeout, quietNeeded - quiet);
        }
        pollfd watched{fd_, POLLIN, 0};
        const int ready = ::poll(&watched, 1, static_cast<int>(timeout.count()));
        if (ready < 0) {
            if (errno == EINTR)
                continue; // a signal: its handler may have set the stop flag
            fail(errno, "Cannot watch the folder " + folder_.string());
        }
        if (ready > 0) {
            if (const Seen seen = drain(); seen != Seen::Nothing) {
                changed = seen;
                lastEvent = Clock::now();
            }
        }
    }
}

} // namespace eprom
