#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>

namespace eprom {

// Waits for an image file to change, for reloading it whenever the linker or
// the editor writes a new one. It watches the file's folder with inotify, not
// the file itself, so that every way of making a new file is seen: rewritten
// in place, replaced by renaming a new file over it (what linkers and most
// editors do), or deleted and made again. Only events that name the file
// count; other files in the folder, and reading the file, do not.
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

    explicit FileWatcher(const std::filesystem::path& file);
    ~FileWatcher();
    FileWatcher(const FileWatcher&) = delete;
    FileWatcher& operator=(const FileWatcher&) = delete;

    // Blocks until the file has changed and then gone `settle` without another
    // event (a burst of writes gives one Changed, after its last write), or
    // until `stop` is true (Stopped; checked first, so a set flag wins over a
    // pending change). A signal handler that sets `stop` interrupts the wait
    // at once when installed without SA_RESTART; otherwise the flag is seen
    // within 100 ms.
    Outcome wait(std::chrono::milliseconds settle, const std::atomic<bool>& stop);
    Outcome wait(const std::atomic<bool>& stop) { return wait(kDefaultSettle, stop); }

    const std::filesystem::path& folder() const { return folder_; }

private:
    // Reads every queued event; true when one names the file.
    bool drain();

    std::filesystem::path folder_;
    std::string name_;
    int fd_ = -1;
    int watch_ = -1;
};

} // namespace eprom
