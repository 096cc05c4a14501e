// The image watcher on a real folder. No assertion looks at a duration: the
// changes are made before the wait starts (the kernel queues their events) or
// by a thread while it blocks, and only outcomes and counts are checked.
#include "control/FileWatcher.h"
#include "support/RunCli.h"
#include "support/TestSupport.h"
#include "support/WatchIdle.h"
#include "support/WatchSupport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <functional>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace eprom::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Outcome = FileWatcher::Outcome;

constexpr auto kSettle = 50ms;

// Built with AddressSanitizer (and so UndefinedBehaviorSanitizer: the
// sanitizer tree builds both). Their runtime needs descriptors of its own:
// UBSan's check of an object's type opens a pipe to probe its memory, and
// fails the program when the process's table is full.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

TEST(FileWatcher, EachWayOfMakingANewFileGivesOneChange)
{
    struct Case {
        const char* what;
        std::function<void(const fs::path& image)> change;
        bool seen;
        // clang-format off
    } const cases[] = {
        {"rewritten in place", [](const fs::path& image) { write(image, "new"); }, true},
        {"replaced by rename",
         [](const fs::path& image) {
             write(image.string() + ".tmp", "new");
             fs::rename(image.string() + ".tmp", image);
         },
         true},
        {"deleted and made again",
         [](const fs::path& image) {
             fs::remove(image);
             write(image, "new");
         },
         true},
        {"deleted", [](const fs::path& image) { fs::remove(image); }, true},
        {"a burst of writes",
         [](const fs::path& image) {
             for (int i = 0; i < 50; ++i)
                 std::ofstream(image, std::ios::app) << i;
         },
         true},
        {"attributes changed", [](const fs::path& image) { ::chmod(image.c_str(), 0600); }, true},
        {"read", [](const fs::path& image) { std::ifstream(image).get(); }, false},
        {"another file in the folder",
         [](const fs::path& image) {
             write(image.parent_path() / "other.hex", "x");
             fs::rename(image.parent_path() / "other.hex", image.parent_path() / "other2.hex");
         },
         false},
    };
    // clang-format on
    for (const auto& c : cases) {
        TempFile image("old", "rom.hex");
        FileWatcher watcher(image.path());
        c.change(image.path());
        EXPECT_EQ(c.seen ? waitAtMost(watcher, 5s) : waitUntilIdle(watcher, 300ms),
                  c.seen ? Outcome::Changed : Outcome::Stopped)
            << c.what;
        // Nothing left over: the next wait only ends by the stop flag.
        EXPECT_EQ(waitUntilIdle(watcher, 300ms), Outcome::Stopped) << c.what;
    }
}

void relink(const fs::path& link, const fs::path& target)
{
    // As ln -sfn does: a new link renamed over the old one.
    const fs::path temporary = link.string() + ".new";
    fs::create_symlink(target, temporary);
    fs::rename(temporary, link);
}

// The image named through symbolic links: to a file in another folder, by
// way of a link to a folder, a link inside a link's target, an absolute
// target. Changes to the target, and a link pointed elsewhere, are seen;
// after a re-pointing the new target is the one watched, and the old one no
// longer counts.
TEST(FileWatcher, LinksAreFollowedAndRepointingIsSeen)
{
    struct Case {
        const char* what;
        const char* watched; // under the temporary folder
        std::function<void(const fs::path& dir)> change;
        const char* thenWrite; // a file whose rewrite must also be seen after
        const char* stale;     // one that must no longer count; null: none
        // clang-format off
    } const cases[] = {
        {"link's target rewritten", "link.hex", [](const fs::path& d) { write(d / "b/rom.hex", "new"); }, "b/rom.hex",
         nullptr},
        {"link's target renamed over", "link.hex",
         [](const fs::path& d) { write(d / "b/tmp", "new"); fs::rename(d / "b/tmp", d / "b/rom.hex"); }, "b/rom.hex",
         nullptr},
        {"link re-pointed (ln -sfn)", "link.hex", [](const fs::path& d) { relink(d / "link.hex", "c/rom.hex"); },
         "c/rom.hex", "b/rom.hex"},
        {"link to a folder re-pointed", "cur/rom.hex", [](const fs::path& d) { relink(d / "cur", "c"); },
         "c/rom.hex", "b/rom.hex"},
        // top -> mid/c, mid -> d1: ln -sfn d2 mid moves the image two links deep.
        {"a link inside a link's target re-pointed", "top/rom.hex", [](const fs::path& d) { relink(d / "mid", "d2"); },
         "d2/c/rom.hex", "d1/c/rom.hex"},
        {"a link with an absolute target re-pointed", "abs.hex",
         [](const fs::path& d) { relink(d / "abs.hex", d / "c/rom.hex"); }, "c/rom.hex", "b/rom.hex"},
        {"a link's target made again", "link.hex",
         [](const fs::path& d) { fs::remove_all(d / "b"); fs::create_directory(d / "b"); write(d / "b/rom.hex", "x"); },
         "b/rom.hex", nullptr},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFile scratch("");
        const fs::path dir = scratch.dir();
        for (const char* file : {"b/rom.hex", "c/rom.hex", "d1/c/rom.hex", "d2/c/rom.hex"}) {
            fs::create_directories((dir / file).parent_path());
            write(dir / file, "old");
        }
        fs::create_symlink("b/rom.hex", dir / "link.hex");
        fs::create_directory_symlink("b", dir / "cur");
        fs::create_directory_symlink("mid/c", dir / "top");
        fs::create_directory_symlink("d1", dir / "mid");
        fs::create_symlink(dir / "b/rom.hex", dir / "abs.hex");
        FileWatcher watcher(dir / c.watched);
        c.change(dir);
        EXPECT_EQ(waitAtMost(watcher, 5s), Outcome::Changed);
        if (c.stale != nullptr) {
            write(dir / c.stale, "stale");
            EXPECT_EQ(waitUntilIdle(watcher, 300ms), Outcome::Stopped) << "the old target still counts";
        }
        write(dir / c.thenWrite, "newer");
        EXPECT_EQ(waitAtMost(watcher, 5s), Outcome::Changed) << "the target after the change";
        EXPECT_EQ(waitUntilIdle(watcher, 300ms), Outcome::Stopped);
    }
}

TEST(FileWatcher, WritesWhileWaitingEndTheWaitOnceTheySettle)
{
    TempFile image("old", "rom.hex");
    FileWatcher watcher(image.path());
    std::thread writer([&] {
        std::this_thread::sleep_for(100ms);
        for (int i = 0; i < 10; ++i) {
            std::ofstream(image.path(), std::ios::app) << i;
            std::this_thread::sleep_for(5ms);
        }
    });
    // A settle time far longer than the gaps in the burst.
    EXPECT_EQ(waitAtMost(watcher, 10s, 500ms), Outcome::Changed);
    writer.join();
    EXPECT_EQ(waitUntilIdle(watcher, 300ms), Outcome::Stopped);
}

std::atomic<bool> signalled{false};
void onSignal(int)
{
    signalled = true;
}

TEST(FileWatcher, AStopFlagSetByASignalHandlerEndsTheWait)
{
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = onSignal; // no SA_RESTART: poll() returns EINTR
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

    TempFile image("old", "rom.hex");
    FileWatcher watcher(image.path());
    signalled = false;
    const pthread_t waiter = ::pthread_self();
    std::thread sender([&] {
        std::this_thread::sleep_for(100ms);
        ::pthread_kill(waiter, SIGUSR1);
    });
    EXPECT_EQ(watcher.wait(kSettle, signalled), Outcome::Stopped);
    sender.join();
    ::sigaction(SIGUSR1, &previous, nullptr);

    // A flag already set wins over a pending change.
    write(image.path(), "new");
    EXPECT_EQ(watcher.wait(kSettle, signalled), Outcome::Stopped);
}

// With a wake descriptor an idle wait has no timeout of its own: it ends
// because the descriptor woke it (a hang here is the fault), and a wake-up
// with the flag still clear is taken and the wait goes on.
TEST(FileWatcher, AWakeDescriptorEndsAnIdleWait)
{
    TempFile image("old", "rom.hex");
    FileWatcher watcher(image.path());
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ASSERT_GE(wake, 0);
    watcher.wakeOn(wake);
    std::atomic<bool> stop{false};
    std::thread waker([&] {
        const std::uint64_t one = 1;
        std::this_thread::sleep_for(100ms);
        [[maybe_unused]] ssize_t ignored = ::write(wake, &one, sizeof one); // flag clear: goes on
        std::this_thread::sleep_for(100ms);
        stop = true;
        ignored = ::write(wake, &one, sizeof one);
    });
    EXPECT_EQ(watcher.wait(kSettle, stop), Outcome::Stopped);
    waker.join();
    ::close(wake);
}

// A load that found the file changed while it read it asks for another:
// the next wait ends without an event of its own.
TEST(FileWatcher, AChangeSeenByALoadEndsTheNextWait)
{
    TempFile image("old", "rom.hex");
    FileWatcher watcher(image.path());
    watcher.changedMeanwhile();
    EXPECT_EQ(waitAtMost(watcher, 5s), Outcome::Changed);
    EXPECT_EQ(waitUntilIdle(watcher, 300ms), Outcome::Stopped);
}

// A build that removes or moves its output folder and makes a new one: the
// watch never ends, says which folder is missing, and loads the image made
// in the new folder. A folder that comes back empty is no change (nothing to
// load), nor is a write in the folder that was moved away.
TEST(FileWatcher, AFolderThatIsGoneIsWaitedFor)
{
    struct Step {
        const char* what;
        std::function<void(const fs::path& dir)> change;
        Outcome outcome;
        const char* missing; // missingFolder(), under the temporary folder; "" for none
    };
    const auto mkdir = [](const char* path) { return [path](const fs::path& d) { fs::create_directories(d / path); }; };
    const auto make = [](const char* path) { return [path](const fs::path& d) { write(d / path, "new"); }; };
    struct Case {
        const char* what;
        const char* image; // under the temporary folder
        bool there;        // its folder is there as the watch starts
        std::vector<Step> steps;
    };
    // clang-format off
    const Case cases[] = {
        {"rm -rf out; mkdir out", "out/rom.hex", true, {
            {"removed", [](const fs::path& d) { fs::remove_all(d / "out"); }, Outcome::Changed, "out"},
            {"made again, empty", mkdir("out"), Outcome::Stopped, ""},
            {"a new image", make("out/rom.hex"), Outcome::Changed, ""},
            {"rewritten", make("out/rom.hex"), Outcome::Changed, ""}}},
        {"mv out out.old; mkdir out", "out/rom.hex", true, {
            {"moved away", [](const fs::path& d) { fs::rename(d / "out", d / "out.old"); }, Outcome::Changed, "out"},
            {"the old folder written", make("out.old/rom.hex"), Outcome::Stopped, "out"},
            {"made again, empty", mkdir("out"), Outcome::Stopped, ""},
            {"a new image", make("out/rom.hex"), Outcome::Changed, ""}}},
        {"a new folder renamed into place", "out/rom.hex", true, {
            {"replaced", [](const fs::path& d) {
                 fs::create_directory(d / "out.new");
                 write(d / "out.new/rom.hex", "new");
                 fs::rename(d / "out", d / "out.old");
                 fs::rename(d / "out.new", d / "out");
             }, Outcome::Changed, ""},
            {"rewritten", make("out/rom.hex"), Outcome::Changed, ""}}},
        {"rm -rf two levels up", "build/out/rom.hex", true, {
            {"removed", [](const fs::path& d) { fs::remove_all(d / "build"); }, Outcome::Changed, "build"},
            {"one level made again", mkdir("build"), Outcome::Stopped, "build/out"},
            {"both made again", mkdir("build/out"), Outcome::Stopped, ""},
            {"a new image", make("build/out/rom.hex"), Outcome::Changed, ""}}},
        {"missing as the watch starts", "out/rom.hex", false, {
            {"made, empty", mkdir("out"), Outcome::Stopped, ""},
            {"an image", make("out/rom.hex"), Outcome::Changed, ""}}},
        {"a file where the folder should be", "out/rom.hex", true, {
            {"replaced by a file", [](const fs::path& d) { fs::remove_all(d / "out"); write(d / "out", "x"); },
             Outcome::Changed, "out"},
            {"a folder again, with an image", [](const fs::path& d) {
                 fs::remove(d / "out");
                 fs::create_directory(d / "out");
                 write(d / "out/rom.hex", "new");
             }, Outcome::Changed, ""}}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFile scratch("");
        const fs::path dir = scratch.dir();
        if (c.there) {
            fs::create_directories((dir / c.image).parent_path());
            write(dir / c.image, "old");
        }
        FileWatcher watcher(dir / c.image);
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.what);
            step.change(dir);
            EXPECT_EQ(step.outcome == Outcome::Changed ? waitAtMost(watcher, 5s) : waitUntilIdle(watcher, 300ms),
                      step.outcome);
            const std::optional<fs::path> missing = watcher.missingFolder();
            EXPECT_EQ(missing ? missing->string() : "", *step.missing ? (dir / step.missing).string() : "");
        }
        EXPECT_EQ(waitUntilIdle(watcher, 300ms), Outcome::Stopped);
    }
}

// The folder is named as the user named it: a relative name stays relative.
TEST(FileWatcher, TheMissingFolderIsNamedAsTheImageWas)
{
    TempFile scratch("");
    const fs::path before = fs::current_path();
    fs::current_path(scratch.dir());
    FileWatcher watcher("out/../out/rom.hex");
    fs::current_path(before); // the watch keeps the folder it started in
    EXPECT_EQ(watcher.missingFolder(), fs::path("out"));
    fs::create_directory(scratch.dir() / "out");
    EXPECT_EQ(watcher.missingFolder(), std::nullopt);
    write(scratch.dir() / "out/rom.hex", "new");
    EXPECT_EQ(waitAtMost(watcher, 5s), Outcome::Changed);
}

// The watch on a new folder is in place before the image in it is looked
// for: an image written in between (the seam runs there) is loaded, once.
TEST(FileWatcher, AnImageMadeAsItsNewFolderIsWatchedIsSeenOnce)
{
    TempFile scratch("");
    const fs::path out = scratch.dir() / "out";
    FileWatcher watcher(out / "rom.hex");
    bool written = false;
    watcher.setLookHook([&](const fs::path& folder, const std::string& name) {
        if (folder == out && name == "rom.hex" && !std::exchange(written, true))
            write(out / "rom.hex", "new");
    });
    fs::create_directory(out);
    EXPECT_EQ(waitAtMost(watcher, 5s), Outcome::Changed);
    EXPECT_TRUE(written);
    EXPECT_EQ(waitUntilIdle(watcher, 300ms), Outcome::Stopped);
    write(out / "rom.hex", "newer");
    EXPECT_EQ(waitAtMost(watcher, 5s), Outcome::Changed) << "the new folder is watched";
}

// Links that lead nowhere (a loop, more than the kernel follows) leave the
// image missing, and the watch waits on the last link for a way out.
TEST(FileWatcher, ALinkLoopIsWaitedOut)
{
    TempFile scratch("");
    const fs::path dir = scratch.dir();
    fs::create_symlink("b.hex", dir / "a.hex");
    fs::create_symlink("a.hex", dir / "b.hex");
    FileWatcher watcher(dir / "a.hex");
    EXPECT_EQ(watcher.missingFolder(), std::nullopt);
    write(dir / "rom.hex", "new");
    relink(dir / "b.hex", "rom.hex");
    EXPECT_EQ(waitAtMost(watcher, 5s), Outcome::Changed);
    write(dir / "rom.hex", "newer");
    EXPECT_EQ(waitAtMost(watcher, 5s), Outcome::Changed);
}

// Whether two paths name one file.
bool sameFile(const fs::path& a, const fs::path& b)
{
    struct stat first {};
    struct stat second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// inotify's calls with `refused` failing with `error` (when set) for the
// folder `at`, the rest as the system makes them.
InotifyCalls refusing(const fs::path& at, int initError, int addError, const std::atomic<bool>& refused)
{
    InotifyCalls calls;
    if (initError != 0)
        calls.init = [initError](int) {
            errno = initError;
            return -1;
        };
    calls.addWatch = [at, addError, &refused](int fd, const char* path, std::uint32_t mask) {
        if (addError != 0 && refused.load() && sameFile(path, at)) {
            errno = addError;
            return -1;
        }
        return ::inotify_add_watch(fd, path, mask);
    };
    return calls;
}

// The process's limit of open files lowered to the descriptors it has open,
// for as long as this lives: no new descriptor can be had, as in a program
// under `prlimit --nofile` that has used them all.
class OpenFilesFull {
public:
    OpenFilesFull()
    {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        // The lowest free descriptor: every one below it is taken.
        const int lowest = ::open("/", O_PATH | O_CLOEXEC);
        ::close(lowest);
        full_ = saved_;
        full_.rlim_cur = static_cast<rlim_t>(lowest);
        ::setrlimit(RLIMIT_NOFILE, &full_);
    }
    ~OpenFilesFull() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    OpenFilesFull(const OpenFilesFull&) = delete;
    OpenFilesFull& operator=(const OpenFilesFull&) = delete;
    rlim_t limit() const { return full_.rlim_cur; }

private:
    rlimit saved_{};
    rlimit full_{};
};

// inotify's limits never end the watch: no instance left, this process or
// the whole system out of descriptors, no watch left, a folder that may not
// be read (mode 711: its file can still be read) or any other refusal. The
// watch polls, says once why (for a limit, the one that was met and what
// raises it, and no other), and a change is seen. inotify_init1's EMFILE is
// either the user's instances or the process's open files: the real call
// gives it here with the process's table full.
TEST(FileWatcher, InotifysLimitsMakeTheWatchPoll)
{
    struct Case {
        const char* what;
        int initError;        // inotify_init1 fails so
        int addError;         // inotify_add_watch fails so for the image's folder
        bool filesFull;       // the process's open files at their limit as the watch starts
        const char* notice;   // a piece of what the watch says; {limit}: the process's limit of open files
        const char* notNamed; // a limit it must not name
        // clang-format off
    } const cases[] = {
        {"no inotify instance left", EMFILE, 0, false, "no inotify instance is left (the limit is fs.inotify.max_user_instances: raise it with sysctl)", "ulimit"},
        {"the process's open files at their limit", 0, 0, true, "no file descriptor is left for inotify (the limit is the process's open files, {limit}: raise it with ulimit -n)", "fs.inotify"},
        {"the system's open files at their limit", ENFILE, 0, false, "no file descriptor is left for inotify in the whole system (the limit is fs.file-max: raise it with sysctl)", "fs.inotify"},
        {"no inotify watch left", 0, ENOSPC, false, "no inotify watch is left (the limit is fs.inotify.max_user_watches: raise it with sysctl)", "instance"},
        {"a folder that may not be read", 0, EACCES, false, "(Permission denied: it may not be read)", "limit"},
        {"another refusal", 0, ENOMEM, false, "(Cannot allocate memory)", "limit"},
    };
    // clang-format on
    const std::atomic<bool> refused{true};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.filesFull && kSanitized)
            continue; // the sanitizers' own checks need descriptors
        TempFile folder("");
        const fs::path image = folder.dir() / "rom.hex";
        write(image, "first");
        std::optional<OpenFilesFull> full;
        if (c.filesFull)
            full.emplace();
        FileWatcher watcher(image, {false, 100ms}, refusing(folder.dir(), c.initError, c.addError, refused));
        std::string expected = c.notice;
        if (full) {
            expected.replace(expected.find("{limit}"), 7, std::to_string(full->limit()));
            full.reset();
        }
        EXPECT_TRUE(watcher.polling());
        const std::string notice = watcher.startNotice();
        EXPECT_NE(notice.find(expected), std::string::npos) << notice;
        EXPECT_EQ(notice.find(c.notNamed), std::string::npos) << notice;
        EXPECT_NE(notice.find("; the watch looks at the file every 100 ms"), std::string::npos) << notice;
        EXPECT_EQ(watcher.noticeEvent(), "inotify-limit");
        EXPECT_EQ(watcher.takeNotice(), "") << "said once";
        write(image, "second, longer");
        EXPECT_EQ(waitAtMost(watcher, 5s), Outcome::Changed);
    }
}

// The same in the real program: eprom-load under `prlimit --nofile=4`, where
// its own descriptors (the standard three, the stop signals') fill the
// table before the watch asks for an inotify instance. It names the
// process's limit, not inotify's, keeps watching by polling, and ends on
// Ctrl-C as always.
TEST(FileWatcher, AProgramAtItsOpenFileLimitNamesThatLimit)
{
    if (kSanitized)
        GTEST_SKIP() << "the sanitizers' own checks need descriptors, which a full table refuses";
    if (std::system("prlimit --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no prlimit (util-linux) here";
    TempFile folder("");
    const fs::path image = folder.dir() / "rom.hex";
    const fs::path err = folder.dir() / "err";
    write(image, ":00000001FF\n");
    const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(errFd, 2);
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, 1);
        // Only the standard three are handed on: the count is the program's own.
        ::close_range(3, ~0U, 0);
        ::setpgid(0, 0);
        ::execlp("prlimit", "prlimit", "--nofile=4", EPROM_LOAD_PROGRAM, "--port", "sim", "--watch", image.c_str(),
                 nullptr);
        ::_exit(127);
    }
    ::close(errFd);
    ASSERT_GE(child, 0);
    const std::string said = "eprom-load: " + image.string() +
                             ": no file descriptor is left for inotify (the limit is the process's open files, 4: "
                             "raise it with ulimit -n); the watch looks at the file every 1 s\n";
    EXPECT_TRUE(eventually([&] { return readFile(err).find(said) != std::string::npos; })) << readFile(err);
    ::kill(child, SIGINT);
    EXPECT_EQ(exitStatusOf(child), 130);
    EXPECT_EQ(readFile(err).find("fs.inotify"), std::string::npos) << readFile(err);
}

// A limit met later (a link re-pointed to a folder when no watch is left)
// makes the watch poll instead of ending it; once inotify watches the whole
// way again, the watch says so and stops polling.
TEST(FileWatcher, ALimitMetLaterIsPolledUntilItIsLifted)
{
    TempFile folder("");
    const fs::path dir = folder.dir();
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    write(dir / "a/rom.hex", "a");
    write(dir / "b/rom.hex", "b");
    fs::create_symlink("a/rom.hex", dir / "rom.hex");
    std::atomic<bool> full{false};
    FileWatcher watcher(dir / "rom.hex", {false, 100ms}, refusing(dir / "b", 0, ENOSPC, full));
    EXPECT_FALSE(watcher.polling());
    EXPECT_EQ(watcher.startNotice(), "");

    full = true;
    relink(dir / "rom.hex", "b/rom.hex");
    EXPECT_EQ(waitAtMost(watcher, 5s), Outcome::Changed) << "the link leads to another file";
    EXPECT_TRUE(watcher.polling());
    EXPECT_NE(watcher.takeNotice().find("fs.inotify.max_user_watches"), std::string::npos);
    write(dir / "b/rom.hex", "b, changed");
    EXPECT_EQ(waitAtMost(watcher, 5s), Outcome::Changed) << "polled";

    full = false;
    relink(dir / "rom.hex", "a/rom.hex");
    EXPECT_EQ(waitAtMost(watcher, 5s), Outcome::Changed);
    EXPECT_FALSE(watcher.polling());
    EXPECT_NE(watcher.takeNotice().find("is watched by inotify again: the watch no longer looks at the file on its own"),
              std::string::npos);
    EXPECT_EQ(watcher.noticeEvent(), "inotify-again");
}

// A refusal that is no limit (here ENOMEM) as the path is resolved again
// keeps the watches the last resolution made: a later write is still heard
// as an event, not only by the (here slow) polling.
TEST(FileWatcher, ARefusalThatIsNoLimitKeepsTheWatchesItHad)
{
    TempFile folder("");
    const fs::path image = folder.dir() / "rom.hex";
    write(image, "first");
    std::atomic<bool> refused{false};
    FileWatcher watcher(image, {false, 60s}, refusing(folder.dir(), 0, ENOMEM, refused));
    refused = true;
    fs::remove(image);
    write(image, "made again");
    EXPECT_EQ(waitAtMost(watcher, 5s), Outcome::Changed);
    const std::string notice = watcher.takeNotice();
    EXPECT_NE(notice.find("(Cannot allocate memory), and the watches it had are kept"), std::string::npos) << notice;
    write(image, "written again");
    const bool quiet = atMost(10s, [&](const std::atomic<bool>& stop) { return watcher.quietFor(3s, stop); });
    EXPECT_FALSE(quiet) << "the folder's watch was let go";
}

// A mount made by the test (a bind mount, a tmpfs), undone with the object
// also when the test fails half-way. Needs root (CAP_SYS_ADMIN).
class Mount {
public:
    Mount(const fs::path& source, const fs::path& target, const char* type, unsigned long flags)
        : target_(target)
    {
        mounted_ = ::mount(source.c_str(), target.c_str(), type, flags, nullptr) == 0;
        error_ = mounted_ ? 0 : errno;
    }
    ~Mount() { undo(); }
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;
    void undo()
    {
        if (std::exchange(mounted_, false))
            ::umount2(target_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    int error() const { return error_; }

private:
    fs::path target_;
    bool mounted_ = false;
    int error_ = 0;
};

// Why mounts cannot be made here; empty when they can.
std::string noMounts(const fs::path& scratch)
{
    fs::create_directories(scratch / "probe");
    const Mount probe("none", scratch / "probe", "tmpfs", 0);
    return probe.mounted() ? std::string()
                           : std::string("mounting is not permitted here (needs root): ") + std::strerror(probe.error());
}

// Mounts on the image's path, which inotify does not report: a file
// bind-mounted over the image (a container's -v rom.hex:...), before or
// after the watch started, and a file system mounted over its folder. The
// mount table tells of each; a mounted file is polled, since its folder's
// watch never hears of it, and a change made through either name is seen.
TEST(FileWatcher, MountsOnThePathAreFollowed)
{
    TempFile scratch("");
    if (const std::string why = noMounts(scratch.dir()); !why.empty())
        GTEST_SKIP() << why;
    const FileWatcher::Polling quick{false, 100ms};
    const auto rewrite = [](const fs::path& path, const std::string& text) {
        std::fstream(path, std::ios::in | std::ios::out | std::ios::binary) << text;
    };
    struct Case {
        const char* what;
        bool mountFirst; // before the watch starts
        bool bindFile;   // src/rom.hex bound over out/rom.hex; else a tmpfs over out
    } const cases[] = {
        {"a file bind-mounted over the image", true, true},
        {"a file bind-mounted over the image after the start", false, true},
        {"a tmpfs mounted over the folder after the start", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFile folder("");
        const fs::path dir = folder.dir();
        fs::create_directories(dir / "out");
        fs::create_directories(dir / "src");
        write(dir / "out/rom.hex", "covered");
        write(dir / "src/rom.hex", "bound");
        std::optional<Mount> mount;
        const auto doMount = [&] {
            if (c.bindFile)
                mount.emplace(dir / "src/rom.hex", dir / "out/rom.hex", nullptr, MS_BIND);
            else
                mount.emplace("none", dir / "out", "tmpfs", 0);
            ASSERT_TRUE(mount->mounted()) << std::strerror(mount->error());
        };
        if (c.mountFirst)
            doMount();
        FileWatcher watcher(dir / "out/rom.hex", quick);
        if (!c.mountFirst) {
            doMount();
            EXPECT_EQ(waitAtMost(watcher, 5s), Outcome::Changed) << "the mount lands on another file";
        }
        if (c.bindFile) {
            EXPECT_TRUE(watcher.polling());
            const std::string notice = c.mountFirst ? watcher.startNotice() : watcher.takeNotice();
            EXPECT_NE(notice.find("is a file mounted over another (a bind mount)"), std::string::npos) << notice;
            rewrite(dir / "out/rom.hex", "through the mount");
            EXPECT_EQ(waitAtMost(watcher, 5s), Outcome::Changed) << "written through the image's name";
            rewrite(dir / "src/rom.hex", "behind the mount");
            EXPECT_EQ(waitAtMost(watcher, 5s), Outcome::Changed) << "written through the bound file's name";
        } else {
            EXPECT_FALSE(watcher.polling()) << "tmpfs is local";
            EXPECT_EQ(watcher.missingFolder(), std::nullopt);
            write(dir / "out/rom.hex", "on the new mount");
            EXPECT_EQ(waitAtMost(watcher, 5s), Outcome::Changed) << "the watch is on the new mount";
        }
        mount->undo();
        EXPECT_EQ(waitAtMost(watcher, 5s), Outcome::Changed) << "unmounted: the file under it again";
        EXPECT_FALSE(watcher.polling());
        if (c.bindFile) {
            EXPECT_NE(watcher.takeNotice().find("is on a local file system now"), std::string::npos);
        }
        write(dir / "out/rom.hex", "uncovered");
        EXPECT_EQ(waitAtMost(watcher, 5s), Outcome::Changed);
        EXPECT_EQ(waitUntilIdle(watcher, 300ms), Outcome::Stopped);
    }
}

} // namespace
} // namespace eprom::test
