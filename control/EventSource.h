#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>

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

// One event as inotify tells it: the watch it came from, what happened,
// and the name in a watched folder it is about ("" for the watched thing
// itself).
struct InotifyEvent {
    int wd;
    std::uint32_t mask;
    std::string_view name;
};

// What the watch hears from: one inotify instance, the mount table
// (/proc/self/mountinfo, which inotify does not cover: poll() tells of a
// change to it), a descriptor that wakes the wait, and the file itself,
// looked at every so often where events cannot be trusted to come.
//
// inotify's limits never end the watch: where no instance can be had
// (the user's instances used up, fs.inotify.max_user_instances; or this
// process at its limit of open files, ulimit -n; or the whole system at
// its own, fs.file-max), or a watch is refused (none left,
// fs.inotify.max_user_watches; a folder that may not be read), trouble()
// says why, for the watch to say once as it polls instead. Errors that
// leave nothing to watch by (a read of the events or a poll() that fails)
// throw std::system_error carrying the system's text.
class EventSource {
public:
    // `file`: the image's path as the watch follows it, which polling looks
    // at; `name`: as the user named it, for errors.
    EventSource(std::filesystem::path file, std::string name, InotifyCalls calls);
    ~EventSource();
    EventSource(const EventSource&) = delete;
    EventSource& operator=(const EventSource&) = delete;

    // Makes the inotify instance where there is none. Tried again at each
    // resolution of the path: an instance freed by another program ends the
    // polling.
    void connect();
    bool connected() const { return fd_ >= 0; }
    // inotify_add_watch: `place` watched for `mask` (a place watched already
    // hears `mask` instead of what it heard), its descriptor; -1 with errno
    // set when refused.
    int add(const std::filesystem::path& place, std::uint32_t mask);
    void remove(int wd);
    // Reads every event queued, handing each to `heard`.
    void read(const std::function<void(const InotifyEvent&)>& heard);

    // What await() found ready.
    struct Ready {
        bool events = false; // inotify's, for read()
        bool mounts = false; // the mount table changed
    };
    // Waits up to `timeout` (milliseconds::max(): without a limit) for an
    // event, a change of the mount table or the wake descriptor. A signal
    // ends it at once with nothing ready (poll() is never restarted). A
    // wake-up found with `stop` still clear is taken, so that it does not
    // wake every wait that follows.
    Ready await(std::chrono::milliseconds timeout, const std::atomic<bool>& stop);
    // A descriptor that becomes readable when the stop flag is set (a signal
    // handler's pipe, an eventfd); -1: none.
    void wakeOn(int fd) { wakeFd_ = fd; }
    bool wakes() const { return wakeFd_ >= 0; }

    // Polling: looks at the file (its device, inode, size, modification and
    // change times) and keeps the look. True when it differs from the last.
    bool lookedChanged();
    // Keeps the file as it is now as the last look.
    void look() { last_ = stamp(); }

    // Why inotify does not watch the whole way: no instance (whatever
    // `error` says), else `error`, the refusal of the watch on `place`; empty
    // when inotify watches it all.
    std::string trouble(int error, const std::filesystem::path& place) const;

private:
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
    Stamp stamp() const;

    std::filesystem::path file_;
    std::string name_;
    InotifyCalls calls_;
    int fd_ = -1;
    int mountsFd_ = -1; // POLLPRI when the mount table changes
    int wakeFd_ = -1;
    int initError_ = 0;        // why inotify_init1 failed, while there is no instance
    bool atFileLimit_ = false; // ... with EMFILE, this process having all the files it may open
    Stamp last_;
};

// A refusal of a watch that polling answers in full: no watch left, or a
// place that may not be read (mode 711: the file in it may still be read).
// Any other refusal keeps the watches the last resolution made.
bool isWatchLimit(int error);

} // namespace eprom
