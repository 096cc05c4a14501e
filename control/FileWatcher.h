#pragma once

#include "control/SharedFolder.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace eprom {

// When the watch looks at the file besides inotify's events.
struct WatchPolling {
    bool always = false; // on any file system, not only on a shared one
    std::chrono::milliseconds every{1000};
};

// The watch's calls into inotify, each as the system call (errno set when
// it fails); empty ones are the system's. A test's seam for the kernel's
// limits.
struct InotifyCalls {
    std::function<int(int flags)> init;
    std::function<int(int fd, const char* path, std::uint32_t mask)> addWatch;
};

// Waits for an image file to change, for reloading it whenever the linker or
// the editor writes a new one. It watches the file's folder with inotify, not
// the file itself, so that every way of making a new file is seen: rewritten
// in place, replaced by renaming a new file over it (what linkers and most
// editors do), or deleted and made again. Only events that name the file
// count; other files in the folder, and reading the file, do not.
//
// The watch follows the whole path, as the kernel resolves it, name by name
// (a relative path is made absolute against the working directory as the
// watch starts): each folder and link on the way is watched by itself for
// its removal, move or replacement (not for the files made beside it, so
// that a busy /tmp wakes nothing), the folder that lacks the next name for
// that name, and a name that is a symbolic link is read and followed
// through its target, relative or absolute, at any depth (40 links at
// most, as the kernel allows). Any
// change along the way (a folder removed, moved away or made again, a link
// re-pointed with ln -sfn, one inside a link's target too, a file system
// mounted or unmounted on the way: /proc/self/mountinfo is watched as well)
// resolves the path afresh and moves the watches there. A resolution that
// lands on another file than before counts as a change of the image, as do
// the events that name the image in its final folder. A folder that is gone
// is waited for from the deepest folder that is still there; missingFolder()
// names it.
//
// Events that arrive between two waits are kept by the kernel and count for
// the next wait: a change made while a load runs starts another load.
//
// On a shared file system (SharedFolder.h: a network file system, a folder
// the hypervisor shares, any FUSE mount), for the image's folder or any
// folder a link leads through, a change made elsewhere raises no event: the
// watch then also looks at the file every so often (its device, inode,
// size, modification and change times), and still takes inotify's events
// for changes made here. So it does for an image that is a mount point of
// its own (a single file bind-mounted over another), whose changes never
// reach its folder's watch. Polling can be asked for on any file system.
// The decision is made again whenever the path resolves to other folders or
// the mount table changes; takeNotice() (or onNotice()) tells when what the
// watch says about it changed.
//
// inotify's limits never end the watch. Where no inotify instance is left
// (EMFILE: fs.inotify.max_user_instances), no watch is left (ENOSPC:
// fs.inotify.max_user_watches), or a folder may not be read (EACCES: mode
// 711; the file in it may still be), the place goes unwatched and the watch
// looks at the file every polling interval instead, and says so once (the
// notice, as for a shared folder). Any other refusal keeps the watches the
// last resolution made, polls as well and says why. Each later resolution
// tries again, and says when inotify watches the whole way again.
//
// Errors that leave nothing to watch by (a read of the events that fails,
// a path that never stops changing) throw std::system_error carrying the
// system's text; a missing folder or file is no error.
class FileWatcher {
public:
    enum class Outcome { Changed, Stopped };
    // What the last Changed was: a file renamed into place, one closed after
    // writing (or its attributes changed), or writes (or a polled change)
    // followed by the settle time's quiet.
    enum class Change { Renamed, Closed, Settled };
    static constexpr std::chrono::milliseconds kDefaultSettle{200};
    // The quiet time after a file was closed after writing: it is complete,
    // and only a second change close behind is waited for. (A file renamed
    // into place needs none: a rename is atomic.)
    static constexpr std::chrono::milliseconds kCompleteQuiet{50};
    static constexpr std::chrono::milliseconds kDefaultPoll{1000};

    using Polling = WatchPolling;

    explicit FileWatcher(const std::filesystem::path& file, Polling polling = {}, InotifyCalls calls = {});
    ~FileWatcher();
    FileWatcher(const FileWatcher&) = delete;
    FileWatcher& operator=(const FileWatcher&) = delete;

    // Blocks until the file has changed and then been quiet, or until `stop`
    // is true (Stopped; checked first, so a set flag wins over a pending
    // change). A file renamed into place (the image's name or a link's
    // target) is complete at once: Changed without a quiet time. Quiet is
    // kCompleteQuiet (at most `settle`) without an event when the last event
    // closed the file after writing or changed its attributes, and `settle`
    // while writes may still be going on: a burst of writes gives one
    // Changed, after its last write. A change that only polling saw is
    // quiet once the file has looked the same for `settle`. A signal
    // interrupts the wait at once (poll() is never restarted). With a wake
    // descriptor (wakeOn) an idle wait sleeps until an event, a poll of the
    // file or the descriptor; without one the flag is also looked at every
    // 100 ms.
    Outcome wait(std::chrono::milliseconds settle, const std::atomic<bool>& stop);
    Outcome wait(const std::atomic<bool>& stop) { return wait(kDefaultSettle, stop); }

    // Waits up to `quiet` for another change to the file: true when none came
    // (and `stop` stayed clear). A change that ends it early is kept, and the
    // next wait() goes on from it as if it had seen it itself.
    bool quietFor(std::chrono::milliseconds quiet, const std::atomic<bool>& stop);
    Change lastChange() const { return lastChange_; }
    // The quiet time wait() asks after a close after writing (kCompleteQuiet
    // unless set): 0 for a caller that judges the file itself, by its writers
    // and its content, and asks quietFor() where it cannot tell.
    void setClosedQuiet(std::chrono::milliseconds quiet) { closedQuiet_ = quiet; }

    // A descriptor that becomes readable when `stop` is set (a signal
    // handler's pipe, an eventfd). It is read from when it wakes the wait
    // with the flag still clear.
    void wakeOn(int fd) { wakeFd_ = fd; }
    // A load found the file changed while it read it: the next wait ends as
    // soon as the file has settled, event or not.
    void changedMeanwhile() { pending_ = true; }

    // The image's folder as named.
    const std::filesystem::path& folder() const { return folder_; }
    // The image's path as the watch follows it: a relative name made
    // absolute against the working folder as the user gave it (the shell's
    // $PWD where it names the working folder, else getcwd). It opens the
    // image also after the working folder was removed and made again.
    const std::filesystem::path& absolute() const { return absolute_; }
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
    std::optional<std::filesystem::path> missingFolder() const;

    // A test's seam: called during each resolution of the path once a
    // folder's watch is in place and before `name` in it is looked at.
    void setLookHook(std::function<void(const std::filesystem::path& folder, const std::string& name)> hook)
    {
        lookHook_ = std::move(hook);
    }

private:
    // What one watch listens for: the image's final name in its final
    // folder, the first name on the way that is missing in the folder that
    // should hold it, or a folder or link on the way by itself (no name).
    struct Watch {
        int wd;
        std::string name;
        std::uint32_t mask; // the inotify events this one needs
    };
    enum class Seen { Nothing, Writing, Complete, Renamed };
    // Where a resolution of the path ended: the file, or nothing.
    struct Landing {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        bool operator==(const Landing& other) const
        {
            return exists == other.exists && (!exists || (device == other.device && inode == other.inode));
        }
    };
    // What polling compares: any difference is a change.
    struct Stamp {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        timespec changed{};
        bool operator==(const Stamp& other) const;
    };

    // Reads every queued event: what the last one that names the file says,
    // or a fresh resolution that landed on another file.
    Seen drain();
    // The mount table changed: the path is resolved afresh.
    Seen remounted();
    // Resolves the path anew, moves the watches there and makes the shared
    // decision again where the folders or the mounts changed. True when it
    // landed on another file than before.
    bool follow(bool mountsChanged = false);
    struct Resolution;
    // One resolution; false when a folder changed under it and it has to
    // be made again.
    bool resolve(Resolution& resolution);
    // Watches `place` (for at least `mask`): its descriptor, -1 for a place
    // on the way that may not be watched, or kVanished.
    int addWatch(const std::filesystem::path& place, std::uint32_t mask, Resolution& resolution);
    Stamp stamp() const;
    // Hands a changed notice to onNotice's function.
    void noticeChanged();
    // What the watch says now, from why it polls.
    void decideNotice();
    int addInotifyWatch(const std::filesystem::path& place, std::uint32_t mask);

    std::filesystem::path file_;     // as named, for what the watch says
    std::filesystem::path base_;     // the working directory as the watch started, for a relative name
    std::filesystem::path absolute_; // base_ / file_
    std::filesystem::path folder_;
    int fd_ = -1;
    int mountsFd_ = -1; // /proc/self/mountinfo: POLLPRI when the mount table changes
    std::vector<Watch> watches_;
    Polling polling_;
    std::optional<SharedFileSystem> shared_;
    bool mountedFile_ = false;                  // the image is a mount point of its own
    std::vector<std::filesystem::path> places_; // whose file systems decide, as last followed
    Landing landing_;
    enum class About { Nothing, Shared, Mounted, Trouble };
    std::string notice_; // what the watch says about its file system now
    About about_ = About::Nothing;
    std::string said_; // ... and what it said last
    About saidAbout_ = About::Nothing;
    std::string noticeEvent_;
    InotifyCalls calls_;
    int initError_ = 0;   // why inotify_init failed, while there is no instance
    std::string trouble_; // why inotify does not watch the whole way; empty when it does
    std::function<void(const std::string&)> sayNotice_;
    std::function<void(const std::filesystem::path&, const std::string&)> lookHook_;
    Stamp last_; // the file as polling last saw it
    int wakeFd_ = -1;
    bool pending_ = false;
    Seen kept_ = Seen::Nothing; // a change quietFor() saw, for the next wait
    std::chrono::steady_clock::time_point keptAt_;
    Change lastChange_ = Change::Settled;
    std::chrono::milliseconds closedQuiet_ = kCompleteQuiet;
};

} // namespace eprom
