#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace eprom {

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
// Errors (inotify refused, the folder missing, removed or moved away) throw
// std::system_error carrying the system's text.
class FileWatcher {
public:
    enum class Outcome { Changed, Stopped };
    static constexpr std::chrono::milliseconds kDefaultSettle{200};
    // The quiet time after a file was closed after writing or renamed into
    // place: it is complete, and only a second change close behind is waited
    // for.
    static constexpr std::chrono::milliseconds kCompleteQuiet{50};

    explicit FileWatcher(const std::filesystem::path& file);
    ~FileWatcher();
    FileWatcher(const FileWatcher&) = delete;
    FileWatcher& operator=(const FileWatcher&) = delete;

    // Blocks until the file has changed and then been quiet, or until `stop`
    // is true (Stopped; checked first, so a set flag wins over a pending
    // change). Quiet is kCompleteQuiet (at most `settle`) without an event
    // when the last event closed the file after writing, renamed it into
    // place or changed its attributes, and `settle` while writes may still be
    // going on: a burst of writes gives one Changed, after its last write. A
    // signal interrupts the wait at once (poll() is never restarted), and the
    // flag is seen within 100 ms also without one.
    Outcome wait(std::chrono::milliseconds settle, const std::atomic<bool>& stop);
    Outcome wait(const std::atomic<bool>& stop) { return wait(kDefaultSettle, stop); }

    const std::filesystem::path& folder() const { return folder_; }

private:
    // One name in one watched folder.
    struct Watch {
        int wd;
        std::string name;
        bool primary; // the image's own folder: its loss is an error
    };
    enum class Seen { Nothing, Writing, Complete };

    // Reads every queued event: what the last one that names the file says.
    Seen drain();
    // Watches the image's name and every link on its way anew.
    void follow();
    int addWatch(const std::filesystem::path& folder);

    std::filesystem::path file_;
    std::filesystem::path folder_;
    int fd_ = -1;
    std::vector<Watch> watches_;
};

} // namespace eprom
