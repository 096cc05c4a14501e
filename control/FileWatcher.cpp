#include "control/FileWatcher.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace eprom {

namespace fs = std::filesystem;

namespace {

// What happens to the file: written and closed, moved in or out, made,
// deleted, written to (a writer that keeps it open), attributes changed
// (touch, chmod).
constexpr std::uint32_t kFileEvents =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MODIFY | IN_ATTRIB;
// After these the file is whole: no writer is known to be at it. A file
// renamed into place (IN_MOVED_TO) was whole before it got its name.
constexpr std::uint32_t kCompleteEvents = IN_CLOSE_WRITE | IN_ATTRIB;
// What happens to the folder itself: after these the watch sees nothing more.
constexpr std::uint32_t kFolderGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

// The backstop for a stop flag set without interrupting poll(), when no
// descriptor wakes the wait.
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

FileWatcher::FileWatcher(const fs::path& file, Polling polling)
    : file_(file), folder_(folderOf(file)), polling_(polling)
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
    last_ = stamp();
}

bool FileWatcher::Stamp::operator==(const Stamp& other) const
{
    return exists == other.exists && device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
           changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
}

FileWatcher::Stamp FileWatcher::stamp() const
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

std::string FileWatcher::startNotice() const
{
    return shared_ ? sharedFolderNotice(file_.string(), *shared_, polling_.every) : std::string();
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
    std::vector<fs::path> folders{folder_};
    std::error_code error;
    // A folder on the way that is a link: its re-pointing is seen in the
    // folder that holds it.
    for (fs::path part = folder_; part.has_relative_path() && part.has_filename(); part = part.parent_path()) {
        if (fs::is_symlink(fs::symlink_status(part, error))) {
            if (const int wd = addWatch(folderOf(part)); wd >= 0) {
                watches.push_back({wd, part.filename().string(), false});
                folders.push_back(folderOf(part));
            }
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
        if (const int wd = addWatch(folderOf(here)); wd >= 0) {
            watches.push_back({wd, here.filename().string(), false});
            folders.push_back(folderOf(here));
        }
    }
    // Any folder on the way that is shared makes the watch poll; the image's
    // own folder is named first.
    // (Looked up again only when the folders on the way are others: a save
    // by rename makes the watch follow anew, and must not wait for it.)
    if (folders != folders_) {
        std::optional<SharedFileSystem> shared;
        for (std::size_t i = 0; !shared && i < folders.size(); ++i)
            shared = sharedFileSystemOf(folders[i]);
        shared_ = std::move(shared);
        folders_ = std::move(folders);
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
                seen = (event->mask & IN_MOVED_TO)       ? Seen::Renamed
                       : (event->mask & kCompleteEvents) ? Seen::Complete
                                                         : Seen::Writing;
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
    using std::chrono::milliseconds;
    const auto until = [](Clock::time_point later, Clock::time_point now) {
        return std::chrono::ceil<milliseconds>(later - now);
    };
    Seen changed = Seen::Nothing;
    Clock::time_point lastEvent;
    if (std::exchange(pending_, false)) {
        changed = Seen::Writing;
        lastEvent = Clock::now();
    }
    if (kept_ != Seen::Nothing) {
        changed = std::exchange(kept_, Seen::Nothing);
        lastEvent = keptAt_;
    }
    // The first look is at once: it sees what changed while the caller
    // loaded.
    Clock::time_point nextPoll = Clock::now();
    for (;;) {
        if (stop.load())
            return Outcome::Stopped;
        Clock::time_point now = Clock::now();
        if (polling() && now >= nextPoll) {
            nextPoll = now + polling_.every;
            if (const Stamp seen = stamp(); !(seen == last_)) {
                last_ = seen;
                changed = Seen::Writing;
                lastEvent = now;
            }
        }
        milliseconds timeout = wakeFd_ >= 0 ? milliseconds::max() : kStopPoll;
        if (changed != Seen::Nothing) {
            const milliseconds quietNeeded = changed == Seen::Renamed    ? milliseconds(0)
                                             : changed == Seen::Complete ? std::min(settle, closedQuiet_)
                                                                         : settle;
            if (now - lastEvent >= quietNeeded) {
                // Polled: the file must look as it did at the last change,
                // else it is still being written.
                if (polling()) {
                    if (const Stamp seen = stamp(); !(seen == last_)) {
                        last_ = seen;
                        changed = Seen::Writing;
                        lastEvent = now;
                        continue;
                    }
                }
                lastChange_ = changed == Seen::Renamed    ? Change::Renamed
                              : changed == Seen::Complete ? Change::Closed
                                                          : Change::Settled;
                return Outcome::Changed;
            }
            timeout = std::min(timeout, until(lastEvent + quietNeeded, now));
        }
        if (polling())
            timeout = std::min(timeout, until(nextPoll, now));
        pollfd watched[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        const int ready = ::poll(watched, wakeFd_ >= 0 ? 2 : 1,
                                 timeout == milliseconds::max() ? -1 : static_cast<int>(timeout.count()));
        if (ready < 0) {
            if (errno == EINTR)
                continue; // a signal: its handler may have set the stop flag
            fail(errno, "Cannot watch the folder " + folder_.string());
        }
        if (ready == 0)
            continue;
        if (watched[0].revents != 0) {
            if (const Seen seen = drain(); seen != Seen::Nothing) {
                changed = seen;
                lastEvent = Clock::now();
                if (polling())
                    last_ = stamp();
            }
        }
        if (wakeFd_ >= 0 && watched[1].revents != 0 && !stop.load()) {
            // Woken with the flag clear: take the wake-up, so that it does
            // not wake every poll that follows.
            char drop[64];
            [[maybe_unused]] const ssize_t ignored = ::read(wakeFd_, drop, sizeof drop);
        }
    }
}

bool FileWatcher::quietFor(std::chrono::milliseconds quiet, const std::atomic<bool>& stop)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + quiet;
    for (;;) {
        if (stop.load())
            return false;
        const Clock::time_point now = Clock::now();
        if (now >= end)
            return true;
        pollfd watched[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - now);
        const int ready = ::poll(watched, wakeFd_ >= 0 ? 2 : 1, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR)
            fail(errno, "Cannot watch the folder " + folder_.string());
        if (ready <= 0)
            continue;
        if (wakeFd_ >= 0 && watched[1].revents != 0 && !stop.load()) {
            char drop[64];
            [[maybe_unused]] const ssize_t ignored = ::read(wakeFd_, drop, sizeof drop);
        }
        if (watched[0].revents == 0)
            continue;
        if (const Seen seen = drain(); seen != Seen::Nothing) {
            kept_ = seen;
            keptAt_ = Clock::now();
            return false;
        }
    }
}

} // namespace eprom
