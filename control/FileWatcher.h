#pragma once

#include "control/SharedFolder.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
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

// Waits for an image file to change, for reloading it whenever the linker or
// the editor writes a new one. It watches the file's folder with inotify, not
// the file itself, so that every way of making a new file is seen: rewritten
// in place, replaced by renaming a new file over it (what linkers and most
// editors do), or deleted and made again. Only events that name the file
// count; other files in the folder, and reading the file, do not.
//
// A symbolic link is followed: the link's folder is watched for the link,
// and its target's folder for the target (link by link), so that a target
// rewritten or renamed over is seen, and so is a link re-pointed elsewhere
// (ln -sfn), also one to a folder on the image's path. After every such
// event the watches follow the links anew.
//
// Events that arrive between two waits are kept by the kernel and count for
// the next wait: a change made while a load runs starts another load.
//
// On a shared file system (SharedFolder.h: a network file system, a folder
// the hypervisor shares, any FUSE mount), for the image's folder or any
// folder a link leads through, a change made elsewhere raises no event: the
// watch then also looks at the file every so often (its device, inode,
// size, modification and change times), and still takes inotify's events
// for changes made here. Polling can be asked for on any file system.
//
// Errors (inotify refused, the folder missing, removed or moved away) throw
// std::system_error carrying the system's text.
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

    explicit FileWatcher(const std::filesystem::path& file, Polling polling = {});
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

    const std::filesystem::path& folder() const { return folder_; }
    // The shared file system that made the watch poll, if any (the first one
    // on the image's way); polling() also when asked for.
    const std::optional<SharedFileSystem>& shared() const { return shared_; }
    bool polling() const { return polling_.always || shared_.has_value(); }
    // The line to say as the watch starts on a shared file system; empty on
    // a local one.
    std::string startNotice() const;

private:
    // One name in one watched folder.
    struct Watch {
        int wd;
        std::string name;
        bool primary; // the image's own folder: its loss is an error
    };
    enum class Seen { Nothing, Writing, Complete, Renamed };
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

    // Reads every queued event: what the last one that names the file says.
    Seen drain();
    // Watches the image's name and every link on its way anew.
    void follow();
    int addWatch(const std::filesystem::path& folder);
    Stamp stamp() const;

    std::filesystem::path file_;
    std::filesystem::path folder_;
    int fd_ = -1;
    std::vector<Watch> watches_;
    Polling polling_;
    std::optional<SharedFileSystem> shared_;
    std::vector<std::filesystem::path> folders_; // on the image's way, as last followed
    Stamp last_;                                 // the file as polling last saw it
    int wakeFd_ = -1;
    bool pending_ = false;
    Seen kept_ = Seen::Nothing; // a change quietFor() saw, for the next wait
    std::chrono::steady_clock::time_point keptAt_;
    Change lastChange_ = Change::Settled;
    std::chrono::milliseconds closedQuiet_ = kCompleteQuiet;
};

} // namespace eprom
