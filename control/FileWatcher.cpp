#include "control/FileWatcher.h"

#include "control/TextEscapes.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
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
// What changes which file a name is: after these the path is resolved anew.
constexpr std::uint32_t kNameEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
// What happens to a watched folder itself: after these its watch sees
// nothing more, and the path is resolved anew.
constexpr std::uint32_t kFolderGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;
// Every watch is on the thing itself, never through a link (the path is
// resolved here, name by name), and hears of its own removal or move.
constexpr std::uint32_t kSelf = IN_DONT_FOLLOW | IN_DELETE_SELF | IN_MOVE_SELF;
// The image's final folder hears everything that happens to its files.
constexpr std::uint32_t kFinalMask = kFileEvents | kSelf | IN_ONLYDIR;
// A folder that lacks the next name on the way waits for it to be made or
// moved in.
constexpr std::uint32_t kAwaitMask = IN_CREATE | IN_MOVED_TO | kSelf | IN_ONLYDIR;
// A folder on the way is watched by itself, for its own removal or move
// (rm -rf, mv, another folder renamed over it), not for what happens in it:
// files made and removed in /tmp, say, wake nothing.
constexpr std::uint32_t kFolderMask = kSelf | IN_ONLYDIR;
// So is a link on the way, or a file where a folder should be; re-pointing
// a link renames a new one over it, which the old one hears as its link
// count dropping (IN_ATTRIB).
constexpr std::uint32_t kNodeMask = kSelf | IN_ATTRIB;

// The backstop for a stop flag set without interrupting poll(), when no
// descriptor wakes the wait.
constexpr std::chrono::milliseconds kStopPoll{100};
// Links followed from one name, at most (as the kernel allows).
constexpr int kMaxLinks = 40;
// Resolutions begun again because a folder changed under one, at most.
constexpr int kMaxAttempts = 100;
// addWatch(): the folder changed since it was looked at.
constexpr int kVanished = -2;

[[noreturn]] void fail(int error, const std::string& what)
{
    throw std::system_error(error, std::generic_category(), what);
}

// The working folder as the user gave it: the shell's $PWD where it names
// the same folder as getcwd (it keeps the links the user went through, and
// stays a path after the folder is removed and made again), else getcwd's.
fs::path workingFolder()
{
    std::error_code error;
    const fs::path real = fs::current_path(error);
    const char* shell = std::getenv("PWD");
    struct stat given {};
    struct stat here {};
    if (shell != nullptr && shell[0] == '/' && ::stat(shell, &given) == 0 && ::stat(".", &here) == 0 &&
        given.st_dev == here.st_dev && given.st_ino == here.st_ino)
        return shell;
    return real;
}

// Why inotify does not watch a place (`place` empty: the whole watch, no
// instance to be had), for the notice: the limit and the sysctl that
// raises it, or the system's text.
std::string troubleOf(int error, const fs::path& place)
{
    switch (error) {
    case EMFILE:
        return "no inotify instance is left (the limit is fs.inotify.max_user_instances: raise it with sysctl)";
    case ENOSPC: return "no inotify watch is left (the limit is fs.inotify.max_user_watches: raise it with sysctl)";
    case EACCES:
    case EPERM:
        return "inotify may not watch " + shellQuoted(place.string()) + " (" + std::strerror(error) +
               ": it may not be read)";
    default:
        return place.empty() ? std::string("no inotify instance can be had (") + std::strerror(error) + ")"
                             : "inotify cannot watch " + shellQuoted(place.string()) + " (" + std::strerror(error) +
                                   "), and the watches it had are kept";
    }
}

// "1 s", "250 ms".
std::string interval(std::chrono::milliseconds every)
{
    return every.count() % 1000 == 0 ? std::to_string(every.count() / 1000) + " s"
                                     : std::to_string(every.count()) + " ms";
}

// A limit, or a folder that may not be read: not the watch's fault, and
// polling does all it would.
bool isLimit(int error)
{
    return error == EMFILE || error == ENOSPC || error == EACCES || error == EPERM;
}

fs::path folderOf(const fs::path& file)
{
    return file.has_parent_path() ? file.parent_path() : fs::path(".");
}

// The names of a path after its root, without empty ones (a trailing or a
// doubled slash).
std::deque<std::string> namesOf(const fs::path& path)
{
    std::deque<std::string> names;
    for (const fs::path& part : path.relative_path())
        if (!part.empty())
            names.push_back(part.string());
    return names;
}

std::optional<std::string> linkTarget(const fs::path& link)
{
    std::string target(PATH_MAX, '\0');
    const ssize_t got = ::readlink(link.c_str(), target.data(), target.size());
    if (got < 0 || static_cast<std::size_t>(got) >= target.size())
        return std::nullopt;
    target.resize(static_cast<std::size_t>(got));
    return target;
}

} // namespace

// One resolution of the path, name by name.
struct FileWatcher::Resolution {
    std::vector<Watch> watches;
    struct Asked {
        fs::path folder;
        std::uint32_t mask;
    };
    std::map<int, Asked> asked;        // every folder watched, by watch descriptor
    fs::path folder;                   // the final folder, or the deepest folder there is
    std::vector<fs::path> linkFolders; // each folder that holds a link on the way
    fs::path final;                    // the image's file, when every folder on the way is there
    Landing landing;
    int error = 0;       // the first watch inotify refused, and why
    fs::path errorPlace; // ... where
};

FileWatcher::FileWatcher(const fs::path& file, Polling polling, InotifyCalls calls)
    : file_(file), folder_(folderOf(file)), polling_(polling), calls_(std::move(calls))
{
    base_ = file.is_absolute() ? fs::path() : workingFolder();
    absolute_ = base_ / file;
    // Without it the watch still follows every change on the way that
    // inotify reports; only mounts go unnoticed.
    mountsFd_ = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    try {
        follow(true); // makes the inotify instance, where one can be had
    } catch (...) {
        if (fd_ >= 0)
            ::close(fd_);
        if (mountsFd_ >= 0)
            ::close(mountsFd_);
        throw;
    }
    said_ = notice_;
    saidAbout_ = about_;
    if (!notice_.empty())
        noticeEvent_ = about_ == About::Trouble  ? "inotify-limit"
                       : about_ == About::Shared ? "shared-folder"
                                                 : "mounted-file";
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
    if (::stat(absolute_.c_str(), &info) != 0)
        return now; // gone (or not reachable): that, too, is a state to compare
    now.exists = true;
    now.device = info.st_dev;
    now.inode = info.st_ino;
    now.size = info.st_size;
    now.modified = info.st_mtim;
    now.changed = info.st_ctim;
    return now;
}

std::string FileWatcher::takeNotice()
{
    if (notice_ == said_)
        return {};
    const About before = std::exchange(saidAbout_, about_);
    said_ = notice_;
    switch (about_) {
    case About::Shared: noticeEvent_ = "shared-folder"; return notice_;
    case About::Mounted: noticeEvent_ = "mounted-file"; return notice_;
    case About::Trouble: noticeEvent_ = "inotify-limit"; return notice_;
    case About::Nothing: break;
    }
    if (before == About::Trouble) {
        noticeEvent_ = "inotify-again";
        return shellQuoted(file_.string()) + " is watched by inotify again" +
               (polling_.always ? "" : ": the watch no longer looks at the file on its own");
    }
    if (before == About::Nothing)
        return {};
    noticeEvent_ = "local-again";
    return localAgainNotice(file_.string(), polling_.always);
}

void FileWatcher::decideNotice()
{
    about_ = !trouble_.empty() ? About::Trouble
             : shared_         ? About::Shared
             : mountedFile_    ? About::Mounted
                               : About::Nothing;
    switch (about_) {
    case About::Trouble:
        notice_ = shellQuoted(file_.string()) + ": " + trouble_ + "; the watch looks at the file every " +
                  interval(polling_.every);
        break;
    case About::Shared: notice_ = sharedFolderNotice(file_.string(), *shared_, polling_.every); break;
    case About::Mounted: notice_ = mountedFileNotice(file_.string(), polling_.every); break;
    case About::Nothing: notice_.clear(); break;
    }
}

void FileWatcher::noticeChanged()
{
    if (sayNotice_ && notice_ != said_)
        if (const std::string notice = takeNotice(); !notice.empty())
            sayNotice_(notice);
}

std::optional<fs::path> FileWatcher::missingFolder() const
{
    std::vector<fs::path> parts(file_.begin(), file_.end());
    fs::path prefix;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        prefix /= parts[i];
        if (parts[i].empty())
            continue;
        struct stat info {};
        if (::stat((base_ / prefix).c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            return prefix;
    }
    return std::nullopt;
}

FileWatcher::~FileWatcher()
{
    if (fd_ >= 0)
        ::close(fd_);
    if (mountsFd_ >= 0)
        ::close(mountsFd_);
}

int FileWatcher::addInotifyWatch(const fs::path& place, std::uint32_t mask)
{
    return calls_.addWatch ? calls_.addWatch(fd_, place.c_str(), mask) : ::inotify_add_watch(fd_, place.c_str(), mask);
}

int FileWatcher::addWatch(const fs::path& place, std::uint32_t mask, Resolution& resolution)
{
    if (fd_ < 0)
        return -1; // no inotify instance: polled
    int wd = addInotifyWatch(place, mask);
    if (wd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return kVanished;
        // A limit reached, a folder that may not be read (mode 711, the
        // file in it readable): the way goes on through it unwatched, and
        // the watch polls.
        if (resolution.error == 0) {
            resolution.error = errno;
            resolution.errorPlace = place;
        }
        return -1;
    }
    // The same folder met again (a link back into it, the final folder that
    // is also on the way): it hears what both need.
    auto [at, fresh] = resolution.asked.try_emplace(wd, Resolution::Asked{place, mask});
    if (!fresh && (at->second.mask | mask) != at->second.mask) {
        at->second.mask |= mask;
        wd = addInotifyWatch(place, at->second.mask);
        if (wd < 0)
            return kVanished;
    }
    return wd;
}

bool FileWatcher::resolve(Resolution& r)
{
    std::deque<std::string> rest = namesOf(absolute_);
    fs::path here = "/";
    int links = 0;
    while (!rest.empty()) {
        const std::string name = rest.front();
        rest.pop_front();
        if (name == ".")
            continue;
        if (name == "..") {
            here = here.parent_path();
            continue;
        }
        const bool last = rest.empty();
        const fs::path path = here / name;
        struct stat before {};
        const bool was = ::lstat(path.c_str(), &before) == 0;
        const bool wasLink = was && S_ISLNK(before.st_mode);
        // The watches first, then the look: a change made in between is both
        // seen by the look and heard by a watch, never missed. The folder
        // listens for the name where it is missing, and for the image's
        // events; the name itself, where it is there on the way, for its
        // own removal, move or replacement.
        if (!was || (last && !wasLink)) {
            const int wd = addWatch(here, last ? kFinalMask : kAwaitMask, r);
            if (wd == kVanished)
                return false;
            if (wd >= 0)
                r.watches.push_back({wd, name, last ? kFinalMask : kAwaitMask});
        }
        if (was && (!last || wasLink)) {
            const std::uint32_t mask = S_ISDIR(before.st_mode) ? kFolderMask : kNodeMask;
            const int wd = addWatch(path, mask, r);
            if (wd == kVanished)
                return false;
            if (wd >= 0)
                r.watches.push_back({wd, std::string(), mask});
        }
        if (lookHook_)
            lookHook_(here, name);
        struct stat info {};
        const bool there = ::lstat(path.c_str(), &info) == 0;
        if (there != was || (there && (info.st_ino != before.st_ino || info.st_dev != before.st_dev)))
            return false; // changed while it was watched: looked at afresh
        if (S_ISLNK(info.st_mode) && there) {
            r.linkFolders.push_back(here);
            const std::optional<std::string> target = linkTarget(path);
            if (!target)
                return false; // replaced meanwhile
            if (++links > kMaxLinks)
                break; // as the kernel: ELOOP, no file
            const fs::path to(*target);
            const std::deque<std::string> names = namesOf(to);
            rest.insert(rest.begin(), names.begin(), names.end());
            if (to.is_absolute())
                here = "/";
            continue;
        }
        if (there && last) {
            r.final = path;
            r.landing = {true, info.st_dev, info.st_ino};
            break;
        }
        if (!there || !S_ISDIR(info.st_mode))
            break; // missing, or a file where a folder should be: waited for from here
        here = path;
    }
    r.folder = here;
    return true;
}

bool FileWatcher::follow(bool mountsChanged)
{
    if (fd_ < 0) {
        // Made here, and tried again at each resolution: an instance freed
        // by another program ends the polling.
        fd_ = calls_.init ? calls_.init(IN_NONBLOCK | IN_CLOEXEC) : ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        initError_ = fd_ < 0 ? errno : 0;
    }
    Resolution r;
    for (int attempt = 0; !resolve(r); ++attempt) {
        if (attempt == kMaxAttempts)
            fail(EAGAIN, "Cannot follow the path of " + shellQuoted(file_.string()) + ": it keeps changing");
        // Begun again; the folders watched so far are let go below unless
        // the new way meets them again.
        r.watches.clear();
        r.linkFolders.clear();
        r.final.clear();
        r.landing = {};
        r.error = 0;
    }
    // A refusal that is no limit keeps the watches the last resolution
    // made: the way may not have changed where this one could not look.
    const bool keepOld = r.error != 0 && !isLimit(r.error);
    if (keepOld) {
        const std::vector<Watch> fresh = r.watches;
        for (const Watch& old : watches_)
            if (std::none_of(fresh.begin(), fresh.end(),
                             [&](const Watch& w) { return w.wd == old.wd && w.name == old.name; }))
                r.watches.push_back(old);
    }
    // Each folder hears no more than its names need: the final folder's
    // events, or only names made, removed and moved.
    std::map<int, std::uint32_t> needed;
    for (const Watch& watch : r.watches)
        needed[watch.wd] |= watch.mask;
    for (const auto& [wd, asked] : r.asked)
        if (needed.count(wd) != 0 && needed[wd] != asked.mask)
            ::inotify_add_watch(fd_, asked.folder.c_str(), needed[wd]);
    // Folders no longer on the way are let go (their IN_IGNORED is skipped).
    for (const Watch& old : watches_)
        if (needed.count(old.wd) == 0)
            ::inotify_rm_watch(fd_, old.wd);
    for (const auto& [wd, asked] : r.asked)
        if (needed.count(wd) == 0)
            ::inotify_rm_watch(fd_, wd);
    watches_ = std::move(r.watches);

    // The shared decision, made again when the way is another or the mounts
    // changed (a save by rename makes the watch follow anew, and must not
    // wait for it). An image that is a mount point of its own is decided by
    // its own mount first.
    const bool mounted = r.landing.exists && isMountPoint(r.final);
    std::vector<fs::path> places;
    if (mounted)
        places.push_back(r.final);
    places.push_back(r.folder);
    for (const fs::path& folder : r.linkFolders)
        if (std::find(places.begin(), places.end(), folder) == places.end())
            places.push_back(folder);
    std::string trouble = fd_ < 0        ? troubleOf(initError_, {})
                          : r.error != 0 ? troubleOf(r.error, r.errorPlace)
                                         : std::string();
    if (mountsChanged || places != places_ || mounted != mountedFile_ || trouble != trouble_) {
        if (mountsChanged || places != places_ || mounted != mountedFile_) {
            std::optional<SharedFileSystem> shared;
            for (std::size_t i = 0; !shared && i < places.size(); ++i)
                shared = sharedFileSystemOf(places[i]);
            shared_ = std::move(shared);
        }
        mountedFile_ = mounted;
        places_ = std::move(places);
        trouble_ = std::move(trouble);
        decideNotice();
        noticeChanged();
    }
    const bool landedElsewhere = !(r.landing == landing_);
    landing_ = r.landing;
    return landedElsewhere;
}

FileWatcher::Seen FileWatcher::drain()
{
    Seen seen = Seen::Nothing;
    bool refollow = false;
    bool movedIn = false; // a name on the way renamed into place: what it leads to is whole
    alignas(inotify_event) char buffer[4096 + sizeof(inotify_event) + NAME_MAX + 1];
    for (;;) {
        const ssize_t got = ::read(fd_, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                fail(errno, "Cannot watch " + shellQuoted(file_.string()));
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
            // A folder let go after an earlier resolution still sends its
            // IN_IGNORED: not one of ours any more.
            if (std::none_of(watches_.begin(), watches_.end(), [&](const Watch& w) { return w.wd == event->wd; }))
                continue;
            if (event->mask & kFolderGone) {
                refollow = true; // a folder or a link on the way removed, moved, replaced or unmounted
                continue;
            }
            for (const Watch& watch : watches_) {
                if (watch.wd != event->wd || watch.name != (event->len == 0 ? "" : event->name))
                    continue;
                if (watch.mask != kFinalMask) {
                    refollow = true; // a link re-pointed (IN_ATTRIB), a missing name made
                    movedIn = movedIn || (event->mask & IN_MOVED_TO);
                    continue;
                }
                if (!(event->mask & kFileEvents))
                    continue;
                seen = (event->mask & IN_MOVED_TO)       ? Seen::Renamed
                       : (event->mask & kCompleteEvents) ? Seen::Complete
                                                         : Seen::Writing;
                // A new file under the name may be a link, or gone.
                refollow = refollow || (event->mask & kNameEvents);
            }
        }
    }
    if (refollow && follow() && seen == Seen::Nothing)
        seen = movedIn ? Seen::Renamed : Seen::Writing;
    return seen;
}

FileWatcher::Seen FileWatcher::remounted()
{
    return follow(true) ? Seen::Writing : Seen::Nothing;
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
                // No event told of it: the way may have changed too (a
                // folder replaced on the server).
                follow();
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
        // poll() passes over a descriptor of -1: the mount table that could
        // not be opened, no wake descriptor.
        pollfd watched[3] = {{fd_, POLLIN, 0}, {mountsFd_, POLLPRI, 0}, {wakeFd_, POLLIN, 0}};
        const int ready = ::poll(watched, 3, timeout == milliseconds::max() ? -1 : static_cast<int>(timeout.count()));
        if (ready < 0) {
            if (errno == EINTR)
                continue; // a signal: its handler may have set the stop flag
            fail(errno, "Cannot watch " + shellQuoted(file_.string()));
        }
        if (ready == 0)
            continue;
        for (const Seen seen : {watched[0].revents != 0 ? drain() : Seen::Nothing,
                                watched[1].revents != 0 ? remounted() : Seen::Nothing}) {
            if (seen != Seen::Nothing) {
                changed = seen;
                lastEvent = Clock::now();
                if (polling())
                    last_ = stamp();
            }
        }
        if (watched[2].revents != 0 && !stop.load()) {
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
        pollfd watched[3] = {{fd_, POLLIN, 0}, {mountsFd_, POLLPRI, 0}, {wakeFd_, POLLIN, 0}};
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - now);
        const int ready = ::poll(watched, 3, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR)
            fail(errno, "Cannot watch " + shellQuoted(file_.string()));
        if (ready <= 0)
            continue;
        if (watched[2].revents != 0 && !stop.load()) {
            char drop[64];
            [[maybe_unused]] const ssize_t ignored = ::read(wakeFd_, drop, sizeof drop);
        }
        Seen seen = watched[0].revents != 0 ? drain() : Seen::Nothing;
        if (watched[1].revents != 0)
            if (const Seen mounts = remounted(); mounts != Seen::Nothing)
                seen = mounts;
        if (seen != Seen::Nothing) {
            kept_ = seen;
            keptAt_ = Clock::now();
            return false;
        }
    }
}

} // namespace eprom
