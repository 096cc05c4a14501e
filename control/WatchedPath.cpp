#include "control/WatchedPath.h"

#include "control/SharedFolder.h"
#include "control/TextEscapes.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>
#include <map>
#include <sys/inotify.h>
#include <sys/stat.h>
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

// Links followed from one name, at most (as the kernel allows).
constexpr int kMaxLinks = 40;
// Resolutions begun again because a folder changed under one, at most.
constexpr int kMaxAttempts = 100;
// addWatch(): the folder changed since it was looked at.
constexpr int kVanished = -2;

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

// One resolution of the path, name by name, with the tries before it that
// a change on the way made void.
struct WatchedPath::Attempt {
    std::vector<Watch> watches;
    struct Asked {
        fs::path folder;
        std::uint32_t mask;
    };
    std::map<int, Asked> asked;        // every place watched in any try, by watch descriptor
    std::vector<fs::path> linkFolders; // each folder that holds a link on the way
    Resolution found;

    // Begun again; the places watched so far are let go in the end unless
    // the new way meets them again.
    void restart()
    {
        watches.clear();
        linkFolders.clear();
        found = Resolution{};
    }
};

WatchedPath::WatchedPath(const fs::path& file) : file_(file), folder_(folderOf(file))
{
    base_ = file.is_absolute() ? fs::path() : workingFolder();
    absolute_ = base_ / file;
}

std::optional<fs::path> WatchedPath::missingFolder() const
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

WatchedPath::Resolution WatchedPath::follow(EventSource& events)
{
    Attempt r;
    for (int attempt = 0; !resolve(r, events); ++attempt) {
        if (attempt == kMaxAttempts)
            throw std::system_error(EAGAIN, std::generic_category(),
                                    "Cannot follow the path of " + shellQuoted(file_.string()) + ": it keeps changing");
        r.restart();
    }
    moveWatches(r, events);
    // An image that is a mount point of its own is decided by its own mount
    // first.
    Resolution& found = r.found;
    found.mounted = found.landing.exists && isMountPoint(found.final);
    if (found.mounted)
        found.places.push_back(found.final);
    found.places.push_back(found.folder);
    for (const fs::path& folder : r.linkFolders)
        if (std::find(found.places.begin(), found.places.end(), folder) == found.places.end())
            found.places.push_back(folder);
    return found;
}

bool WatchedPath::resolve(Attempt& r, EventSource& events)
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
        const Step next = step(here, name, rest.empty(), r, events);
        if (next == Step::Changed)
            return false; // looked at afresh
        if (next == Step::End)
            break;
        if (next == Step::Folder) {
            here /= name;
            continue;
        }
        // A link: its target's names take its place.
        r.linkFolders.push_back(here);
        const std::optional<std::string> target = linkTarget(here / name);
        if (!target)
            return false; // replaced meanwhile
        if (++links > kMaxLinks)
            break; // as the kernel: ELOOP, no file
        const fs::path to(*target);
        const std::deque<std::string> names = namesOf(to);
        rest.insert(rest.begin(), names.begin(), names.end());
        if (to.is_absolute())
            here = "/";
    }
    r.found.folder = here;
    return true;
}

WatchedPath::Step WatchedPath::step(const fs::path& here, const std::string& name, bool last, Attempt& r,
                                    EventSource& events)
{
    const fs::path path = here / name;
    struct stat before {};
    const bool was = ::lstat(path.c_str(), &before) == 0;
    const bool wasLink = was && S_ISLNK(before.st_mode);
    // The watches first, then the look: a change made in between is both
    // seen by the look and heard by a watch, never missed. The folder
    // listens for the name where it is missing, and for the image's events;
    // the name itself, where it is there on the way, for its own removal,
    // move or replacement.
    const auto watch = [&](const fs::path& place, const std::string& heard, std::uint32_t mask) {
        const int wd = addWatch(place, mask, r, events);
        if (wd >= 0)
            r.watches.push_back({wd, heard, mask});
        return wd != kVanished;
    };
    if ((!was || (last && !wasLink)) && !watch(here, name, last ? kFinalMask : kAwaitMask))
        return Step::Changed;
    if (was && (!last || wasLink) && !watch(path, std::string(), S_ISDIR(before.st_mode) ? kFolderMask : kNodeMask))
        return Step::Changed;
    if (lookHook_)
        lookHook_(here, name);
    struct stat info {};
    const bool there = ::lstat(path.c_str(), &info) == 0;
    if (there != was || (there && (info.st_ino != before.st_ino || info.st_dev != before.st_dev)))
        return Step::Changed; // changed while it was watched
    if (there && S_ISLNK(info.st_mode))
        return Step::Link;
    if (there && last) {
        r.found.final = path;
        r.found.landing = {true, info.st_dev, info.st_ino};
        return Step::End;
    }
    if (!there || !S_ISDIR(info.st_mode))
        return Step::End; // missing, or a file where a folder should be: waited for from here
    return Step::Folder;
}

int WatchedPath::addWatch(const fs::path& place, std::uint32_t mask, Attempt& r, EventSource& events)
{
    if (!events.connected())
        return -1; // no inotify instance: polled
    int wd = events.add(place, mask);
    if (wd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return kVanished;
        // A limit reached, a folder that may not be read (mode 711, the
        // file in it readable): the way goes on through it unwatched, and
        // the watch polls.
        if (r.found.error == 0) {
            r.found.error = errno;
            r.found.errorPlace = place;
        }
        return -1;
    }
    // The same folder met again (a link back into it, the final folder that
    // is also on the way): it hears what both need.
    auto [at, fresh] = r.asked.try_emplace(wd, Attempt::Asked{place, mask});
    if (!fresh && (at->second.mask | mask) != at->second.mask) {
        at->second.mask |= mask;
        wd = events.add(place, at->second.mask);
        if (wd < 0)
            return kVanished;
    }
    return wd;
}

void WatchedPath::moveWatches(Attempt& r, EventSource& events)
{
    if (r.found.error != 0 && !isWatchLimit(r.found.error)) {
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
            events.add(asked.folder, needed[wd]);
    // Places no longer on the way are let go (their IN_IGNORED is passed
    // over: hear() knows only the watches of the way as it is).
    for (const Watch& old : watches_)
        if (needed.count(old.wd) == 0)
            events.remove(old.wd);
    for (const auto& [wd, asked] : r.asked)
        if (needed.count(wd) == 0)
            events.remove(wd);
    watches_ = std::move(r.watches);
}

void WatchedPath::hear(const InotifyEvent& event, Heard& heard) const
{
    using Change = SettleRule::Change;
    if (event.mask & IN_Q_OVERFLOW) {
        heard.image = Change::Written; // events were lost: the file may be among them
        heard.wayChanged = true;
        return;
    }
    if (std::none_of(watches_.begin(), watches_.end(), [&](const Watch& w) { return w.wd == event.wd; }))
        return;
    if (event.mask & kFolderGone) {
        heard.wayChanged = true; // a folder or a link on the way removed, moved, replaced or unmounted
        return;
    }
    for (const Watch& watch : watches_) {
        if (watch.wd != event.wd || watch.name != event.name)
            continue;
        if (watch.mask != kFinalMask) {
            heard.wayChanged = true; // a link re-pointed (IN_ATTRIB), a missing name made
            heard.movedIn = heard.movedIn || (event.mask & IN_MOVED_TO);
            continue;
        }
        if (!(event.mask & kFileEvents))
            continue;
        heard.image = (event.mask & IN_MOVED_TO)       ? Change::Renamed
                      : (event.mask & kCompleteEvents) ? Change::Closed
                                                       : Change::Written;
        // A new file under the name may be a link, or gone.
        heard.wayChanged = heard.wayChanged || (event.mask & kNameEvents);
    }
}

} // namespace eprom
