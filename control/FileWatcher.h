#pragma once

#include "control/EventSource.h"
#include "control/SettleRule.h"
#include "control/SharedFolder.h"
#include "control/WatchedPath.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace eprom {

// Waits for an image file to change, for reloading it whenever the linker or
// the editor writes a new one. Three parts make the watch: the path as the
// kernel resolves it, with a watch on each place on the way
// (WatchedPath.h: links followed, a folder that is gone waited for), what it
// hears from (EventSource.h: inotify, the mount table, polling, and the
// kernel's limits) and when a change has settled (SettleRule.h). This class
// ties them together and says what the watch does where it cannot trust
// inotify alone.
//
// Any change along the way (a folder removed, moved away or made again, a
// link re-pointed, a file system mounted or unmounted on the way) resolves
// the path afresh and moves the watches there. A resolution that lands on
// another file than before counts as a change of the image, as do the
// events that name the image in its final folder.
//
// Events that arrive between two waits are kept by the kernel and count for
// the next wait: a change made while a load runs starts another load.
//
// On a shared file system (SharedFolder.h: a network file system, a folder
// the hypervisor shares, any FUSE mount), for the image's folder or any
// folder a link leads through, a change made elsewhere raises no event: the
// watch then also looks at the file every so often, and still takes
// inotify's events for changes made here. So it does for an image that is a
// mount point of its own (a single file bind-mounted over another), whose
// changes never reach its folder's watch, and where inotify does not watch
// the whole way (its limits, a folder that may not be read: the place goes
// unwatched and the watch says once why; any other refusal keeps the
// watches the last resolution made). Polling can be asked for on any file
// system. The decision is made again whenever the path resolves to other
// folders or the mount table changes; takeNotice() (or onNotice()) tells
// when what the watch says about it changed, and when inotify watches the
// whole way again.
//
// Errors that leave nothing to watch by (a read of the events that fails,
// a path that never stops changing) throw std::system_error carrying the
// system's text; a missing folder or file is no error.
class FileWatcher {
public:
    enum class Outcome { Changed, Stopped };
    // What the last Changed was: a file renamed into place, one closed after
    // writing (or its attributes changed), or writes (or a polled change).
    using Change = SettleRule::Change;
    // The settle rule's times, under the names callers know.
    static constexpr std::chrono::milliseconds kDefaultSettle = SettleRule::kDefaultSettle;
    static constexpr std::chrono::milliseconds kCompleteQuiet = SettleRule::kClosedQuiet;
    static constexpr std::chrono::milliseconds kDefaultPoll{1000};

    using Polling = WatchPolling;

    explicit FileWatcher(const std::filesystem::path& file, Polling polling = {}, InotifyCalls calls = {});
    FileWatcher(const FileWatcher&) = delete;
    FileWatcher& operator=(const FileWatcher&) = delete;

    // Blocks until the file has changed and the change has settled
    // (SettleRule: `settle` is the settle time), or until `stop` is true
    // (Stopped; checked first, so a set flag wins over a pending change). A
    // change that only polling saw has settled once the file has also looked
    // the same for the settle time. A signal interrupts the wait at once
    // (poll() is never restarted). With a wake descriptor (wakeOn) an idle
    // wait sleeps until an event, a poll of the file or the descriptor;
    // without one the flag is also looked at every 100 ms.
    Outcome wait(std::chrono::milliseconds settle, const std::atomic<bool>& stop);
    Outcome wait(const std::atomic<bool>& stop) { return wait(kDefaultSettle, stop); }

    // Waits up to `quiet` for another change to the file: true when none came
    // (and `stop` stayed clear). A change that ends it early is kept, and the
    // next wait() goes on from it as if it had seen it itself.
    bool quietFor(std::chrono::milliseconds quiet, const std::atomic<bool>& stop);
    Change lastChange() const { return lastChange_; }
    // The closed quiet wait() asks (SettleRule::kClosedQuiet unless set): 0
    // for a caller that judges the file itself, by its writers and its
    // content, and asks quietFor() where it cannot tell.
    void setClosedQuiet(std::chrono::milliseconds quiet) { closedQuiet_ = quiet; }

    // A descriptor that becomes readable when `stop` is set (a signal
    // handler's pipe, an eventfd). It is read from when it wakes the wait
    // with the flag still clear.
    void wakeOn(int fd) { events_.wakeOn(fd); }
    // A load found the file changed while it read it: the next wait ends as
    // soon as the file has settled, event or not.
    void changedMeanwhile() { pending_ = true; }

    // The image's folder as named.
    const std::filesystem::path& folder() const { return path_.folder(); }
    // The image's path as the watch follows it (WatchedPath::absolute).
    const std::filesystem::path& absolute() const { return path_.absolute(); }
    // The shared file system that made the watch poll, if any (the first one
    // on the image's way); polling() also when asked for, or for an image
    // that is a mount point of its own.
    const std::optional<SharedFileSystem>& shared() const { return shared_; }
    bool polling() const { return polling_.always || shared_.has_value() || mountedFile_ || !trouble_.empty(); }
    // The line to say as the watch starts on a shared file system (or on an
    // image that is a mount point of its own); empty on a local one. It
    // counts as said for takeNotice().
    std::string startNotice() const { return notice_; }
    // The line to say once when what the watch says about its file system
    // changed since the last one said (startNotice, an earlier takeNotice):
    // a link re-pointed to a shared folder, a mount on the way, a remount
    // with other options, or back on a local file system. Empty when
    // nothing changed.
    std::string takeNotice();
    // Hands each such line to `say` as soon as the watch sees the change,
    // from inside wait() or quietFor() (on the waiting thread), instead of
    // keeping it for takeNotice().
    void onNotice(std::function<void(const std::string&)> say) { sayNotice_ = std::move(say); }
    // What the notice last handed out (startNotice, takeNotice, onNotice)
    // is about, as a word for a JSON event: "shared-folder", "mounted-file",
    // "inotify-limit" (a place inotify would not watch), "local-again",
    // "inotify-again"; "" before any.
    const std::string& noticeEvent() const { return noticeEvent_; }

    // The first folder of the image's path (as it was named) that is not
    // there, or not a folder; nothing when they all are, and only the image
    // may be missing.
    std::optional<std::filesystem::path> missingFolder() const { return path_.missingFolder(); }

    // A test's seam: called during each resolution of the path once a
    // folder's watch is in place and before `name` in it is looked at.
    void setLookHook(std::function<void(const std::filesystem::path& folder, const std::string& name)> hook)
    {
        path_.setLookHook(std::move(hook));
    }

private:
    // Reads every queued event: what the last one that names the file says,
    // or a fresh resolution that landed on another file.
    std::optional<Change> drain();
    // The mount table changed: the path is resolved afresh.
    std::optional<Change> remounted();
    // What the events and the mount table say, once await() found them ready.
    std::optional<Change> heard(EventSource::Ready ready);
    // Resolves the path anew, moves the watches there and makes the shared
    // decision again where the folders or the mounts changed. True when it
    // landed on another file than before.
    bool follow(bool mountsChanged = false);
    // Hands a changed notice to onNotice's function.
    void noticeChanged();
    // What the watch says now, from why it polls.
    void decideNotice();

    WatchedPath path_;
    EventSource events_;
    Polling polling_;
    std::optional<SharedFileSystem> shared_;
    bool mountedFile_ = false;                  // the image is a mount point of its own
    std::vector<std::filesystem::path> places_; // whose file systems decide, as last followed
    WatchedPath::Landing landing_;
    enum class About { Nothing, Shared, Mounted, Trouble };
    std::string notice_; // what the watch says about its file system now
    About about_ = About::Nothing;
    std::string said_; // ... and what it said last
    About saidAbout_ = About::Nothing;
    std::string noticeEvent_;
    std::string trouble_; // why inotify does not watch the whole way; empty when it does
    std::function<void(const std::string&)> sayNotice_;
    bool pending_ = false;
    std::optional<SettleRule::Seen> kept_; // a change quietFor() saw, for the next wait
    Change lastChange_ = Change::Written;
    std::chrono::milliseconds closedQuiet_ = SettleRule::kClosedQuiet;
};

} // namespace eprom
