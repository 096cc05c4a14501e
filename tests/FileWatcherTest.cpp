// The image watcher on a real folder. No assertion looks at a duration: the
// changes are made before the wait starts (the kernel queues their events) or
// by a thread while it blocks, and only outcomes and counts are checked.
#include "control/FileWatcher.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace eprom::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Outcome = FileWatcher::Outcome;

constexpr auto kSettle = 50ms;

void write(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Waits with a stop flag that a helper thread sets after `giveUp`, unless
// the wait returned (or threw) before.
Outcome waitAtMost(FileWatcher& watcher, std::chrono::milliseconds giveUp, std::chrono::milliseconds settle = kSettle)
{
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable done;
    bool returned = false;
    std::thread stopper([&] {
        std::unique_lock lock(mutex);
        if (!done.wait_for(lock, giveUp, [&] { return returned; }))
            stop = true;
    });
    const auto finish = [&] {
        {
            std::lock_guard lock(mutex);
            returned = true;
        }
        done.notify_one();
        stopper.join();
    };
    try {
        const Outcome outcome = watcher.wait(settle, stop);
        finish();
        return outcome;
    } catch (...) {
        finish();
        throw;
    }
}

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
        EXPECT_EQ(waitAtMost(watcher, c.seen ? 5s : 300ms), c.seen ? Outcome::Changed : Outcome::Stopped) << c.what;
        // Nothing left over: the next wait only ends by the stop flag.
        EXPECT_EQ(waitAtMost(watcher, 300ms), Outcome::Stopped) << c.what;
    }
}

// The image named through a symbolic link: to a file in another folder, or
// by way of a link to a folder. Changes to the target, and the link pointed
// elsewhere, are seen; after a re-pointing the new target is the one watched.
TEST(FileWatcher, LinksAreFollowedAndRepointingIsSeen)
{
    struct Case {
        const char* what;
        const char* watched; // under the temporary folder
        std::function<void(const fs::path& dir)> change;
        const char* thenWrite; // a file whose rewrite must also be seen after
        // clang-format off
    } const cases[] = {
        {"link's target rewritten", "link.hex", [](const fs::path& d) { write(d / "b/rom.hex", "new"); }, "b/rom.hex"},
        {"link's target renamed over", "link.hex",
         [](const fs::path& d) { write(d / "b/tmp", "new"); fs::rename(d / "b/tmp", d / "b/rom.hex"); }, "b/rom.hex"},
        {"link re-pointed (ln -sfn)", "link.hex",
         [](const fs::path& d) { fs::create_symlink("c/rom.hex", d / "tmp"); fs::rename(d / "tmp", d / "link.hex"); },
         "c/rom.hex"},
        {"link to a folder re-pointed", "cur/rom.hex",
         [](const fs::path& d) { fs::create_directory_symlink("c", d / "tmp"); fs::rename(d / "tmp", d / "cur"); },
         "c/rom.hex"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFile scratch("");
        const fs::path dir = scratch.dir();
        fs::create_directories(dir / "b");
        fs::create_directories(dir / "c");
        write(dir / "b/rom.hex", "old");
        write(dir / "c/rom.hex", "old");
        fs::create_symlink("b/rom.hex", dir / "link.hex");
        fs::create_directory_symlink("b", dir / "cur");
        FileWatcher watcher(dir / c.watched);
        c.change(dir);
        EXPECT_EQ(waitAtMost(watcher, 5s), Outcome::Changed);
        write(dir / c.thenWrite, "newer");
        EXPECT_EQ(waitAtMost(watcher, 5s), Outcome::Changed) << "the target after the change";
        EXPECT_EQ(waitAtMost(watcher, 300ms), Outcome::Stopped);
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
    EXPECT_EQ(waitAtMost(watcher, 300ms), Outcome::Stopped);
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
    EXPECT_EQ(waitAtMost(watcher, 300ms), Outcome::Stopped);
}

TEST(FileWatcher, AMissingOrRemovedFolderIsAnError)
{
    try {
        FileWatcher watcher("/nonexistent/folder/rom.hex");
        ADD_FAILURE() << "no error for a missing folder";
    } catch (const std::system_error& error) {
        EXPECT_NE(std::string(error.what()).find("/nonexistent/folder"), std::string::npos) << error.what();
        EXPECT_NE(std::string(error.what()).find("No such file or directory"), std::string::npos) << error.what();
    }

    TempFile image("old", "rom.hex");
    FileWatcher watcher(image.path());
    fs::remove_all(image.dir());
    try {
        waitAtMost(watcher, 5s);
        ADD_FAILURE() << "no error for a removed folder";
    } catch (const std::system_error& error) {
        EXPECT_NE(std::string(error.what()).find("No such file or directory"), std::string::npos) << error.what();
    }
}

} // namespace
} // namespace eprom::test
