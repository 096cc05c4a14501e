#pragma once

#include "control/EventSource.h"
#include "control/SettleRule.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace eprom {

// The image's path as the kernel resolves it, name by name, with an
// inotify watch on each place on the way (a relative path is made absolute
// against the working directory as the watch starts).
//
// The image's final folder is watched for what happens to its files, not
// the file itself, so that every way of making a new file is seen:
// rewritten in place, replaced by renaming a new file over it (what linkers
// and most editors do), or deleted and made again. Only events that name
// the file count; other files in the folder, and reading the file, do not.
//
// Each folder and link on the way is watched by itself for its removal,
// move or replacement (not for the files made beside it, so that a busy
// /tmp wakes nothing), the folder that lacks the next name for that name,
// and a name that is a symbolic link is read and followed through its
// target, relative or absolute, at any depth (40 links at most, as the
// kernel allows). Any change along the way (a folder removed, moved away or
// made again, a link re-pointed with ln -sfn, one inside a link's target
// too) calls for a new resolution, which moves the watches there. A folder
// that is gone is waited for from the deepest folder that is still there.
// A resolution also tells whether the image is a mount point of its own (a
// single file bind-mounted over another), and which places' file systems
// decide whether the watch must poll.
class WatchedPath {
public:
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
    // What one resolution found.
    struct Resolution {
        std::filesystem::path folder; // the final folder, or the deepest folder there is
        std::filesystem::path final;  // the image's file, when every folder on the way is there
        Landing landing;
        bool mounted = false; // the image is a mount point of its own
        // Whose file systems decide whether the watch polls: the image where
        // it is mounted, the folder, each folder that holds a link on the way.
        std::vector<std::filesystem::path> places;
        int error = 0;                    // the first watch inotify refused, and why
        std::filesystem::path errorPlace; // ... where
    };
    // What the events read at one time tell.
    struct Heard {
        std::optional<SettleRule::Change> image; // the last event that names the image, as a change
        bool wayChanged = false;                 // the path is to be resolved again
        bool movedIn = false;                    // a name on the way renamed into place: what it leads to is whole
    };

    explicit WatchedPath(const std::filesystem::path& file);

    // Resolves the path anew and moves the watches there. A refusal that is
    // no limit (isWatchLimit) keeps the watches the last resolution made: the
    // way may not have changed where this one could not look. Throws
    // std::system_error when the path never stops changing.
    Resolution follow(EventSource& events);
    // Adds what `event` tells to `heard`.
    void hear(const InotifyEvent& event, Heard& heard) const;

    // The image's path as named, for what the watch says.
    const std::filesystem::path& named() const { return file_; }
    // The image's folder as named.
    const std::filesystem::path& folder() const { return folder_; }
    // The image's path as the watch follows it: a relative name made
    // absolute against the working folder as the user gave it (the shell's
    // $PWD where it names the working folder, else getcwd). It opens the
    // image also after the working folder was removed and made again.
    const std::filesystem::path& absolute() const { return absolute_; }
    // The first folder of the image's path (as it was named) that is not
    // there, or not a folder; nothing when they all are, and only the image
    // may be missing.
    std::optional<std::filesystem::path> missingFolder() const;

    // A test's seam: called during each resolution once a folder's watch is
    // in place and before `name` in it is looked at.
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
    struct Attempt;
    enum class Step { Changed, Folder, Link, End };

    // One resolution; false when a folder changed under it and it has to
    // be made again.
    bool resolve(Attempt& attempt, EventSource& events);
    // Watches `here` and the name in it as that name needs, and looks at it.
    Step step(const std::filesystem::path& here, const std::string& name, bool last, Attempt& attempt,
              EventSource& events);
    // Watches `place` (for at least `mask`): its descriptor, -1 for a place
    // on the way that may not be watched, or kVanished.
    int addWatch(const std::filesystem::path& place, std::uint32_t mask, Attempt& attempt, EventSource& events);
    // Lets go of the watches no longer on the way, and narrows the rest.
    void moveWatches(Attempt& attempt, EventSource& events);

    std::filesystem::path file_;     // as named
    std::filesystem::path base_;     // the working directory as the watch started, for a relative name
    std::filesystem::path absolute_; // base_ / file_
    std::filesystem::path folder_;
    std::vector<Watch> watches_;
    std::function<void(const std::filesystem::path&, const std::string&)> lookHook_;
};

} // namespace eprom
