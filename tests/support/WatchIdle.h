#pragma once

#include "control/FileWatcher.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <thread>
#include <unistd.h>

namespace eprom::test {

// A watch with nothing left to do sleeps in poll() without a time limit
// (FileWatcher::wait with a wake descriptor): no event unread, no settle or
// quiet time running, no poll of a shared folder due. Any of those makes the
// poll a timed one. The kernel shows the call a sleeping thread is in, with
// its arguments in hex, at /proc/PID/task/TID/syscall: "7 0x7ffd... 0x3
// 0xffffffff ..." for poll(fds, 3, -1), "running" while it runs.
//
// Seen after a change's events are all queued (the change was made before),
// such a sleep proves that nothing more comes of that change: no second
// load, no line. That is what a test waits for instead of a fixed pause for
// "nothing happens", which is long, and still short on a loaded machine.
inline bool sleepsWithoutTimeLimit(const std::filesystem::path& syscallFile)
{
    std::ifstream in(syscallFile);
    std::string line;
    if (!std::getline(in, line))
        return false;
    std::istringstream fields(line);
    long number = -1;
    std::string fds, count, timeout;
    if (!(fields >> number >> fds >> count >> timeout))
        return false;
    const unsigned long long value = std::stoull(timeout, nullptr, 16);
#ifdef SYS_poll
    if (number == SYS_poll) // an int: any negative one is no limit
        return static_cast<int>(static_cast<unsigned>(value)) < 0;
#endif
    return number == SYS_ppoll && value == 0; // no timespec: no limit
}

inline std::filesystem::path syscallFileOf(pid_t pid, pid_t thread)
{
    return "/proc/" + std::to_string(pid) + "/task/" + std::to_string(thread) + "/syscall";
}

// Whether the thread sleeps in the system call `number` (SYS_read,
// SYS_write, SYS_poll ...): "running", or another call, is not. A thread
// just woken (by a write to its pipe, an inotify event, a signal) can still
// show the call it slept in until it runs: a sleep seen right after such an
// event proves nothing of it. Wait for what the event does first (the pipe
// emptied, the signal taken, a line written).
inline bool sleepsIn(const std::filesystem::path& syscallFile, long number)
{
    std::ifstream in(syscallFile);
    long called = -1;
    return static_cast<bool>(in >> called) && called == number;
}

// Waits until `done()` (the watch sleeps, see above) or `limit`. False when
// the limit came first: the kernel does not show the call (then the caller
// has waited as long as a fixed pause would have), or the watch kept busy.
template <class Done>
bool waitForSleep(Done done, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

// Waits until eprom-load's watch (process `child`, the watch on its main
// thread) sleeps with nothing pending, at most `limit`.
inline bool watchSleeps(pid_t child, std::chrono::milliseconds limit)
{
    return waitForSleep([&] { return sleepsWithoutTimeLimit(syscallFileOf(child, child)); }, limit);
}

// Waits until process `child` (its main thread) sleeps in one of the
// system calls `numbers`, at most `limit`: a program that waits for a FIFO's
// writer, for more of a pipe, for a full pipe to drain, or in its event loop.
inline bool processSleepsIn(pid_t child, std::initializer_list<long> numbers,
                            std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    return waitForSleep(
        [&] {
            for (const long number : numbers)
                if (sleepsIn(syscallFileOf(child, child), number))
                    return true;
            return false;
        },
        limit);
}

// Whether `signal` waits to be taken by process `pid` (its main thread's
// pending signals or the process's, /proc/PID/status). Once it is taken, the
// same signal sent again is a second one; sent before, the two are one.
inline bool signalPending(pid_t pid, int signal)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    const unsigned long long bit = 1ULL << (signal - 1);
    for (std::string line; std::getline(in, line);)
        if ((line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) &&
            (std::stoull(line.substr(7), nullptr, 16) & bit) != 0)
            return true;
    return false;
}

inline bool signalTaken(pid_t pid, int signal, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    return waitForSleep([&] { return !signalPending(pid, signal); }, limit);
}

// The same for a watch on another thread of this process (the desktop
// program's): some thread but the caller's sleeps so.
inline bool aThreadOfOursSleepsInAWatch()
{
    const pid_t self = static_cast<pid_t>(::syscall(SYS_gettid));
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
        const std::string name = entry.path().filename().string();
        if (name != std::to_string(self) && sleepsWithoutTimeLimit(entry.path() / "syscall"))
            return true;
    }
    return false;
}

// The same for the desktop program's watch, seen from another process: a
// thread of process `pid` but its main one, that carries the program's own
// name as a std::thread does (Qt's and GLib's threads are named apart), sleeps
// so. The watch has then read the version it starts from.
inline bool aWatchThreadOfSleeps(pid_t pid)
{
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    const auto nameOf = [](const std::filesystem::path& task) {
        std::ifstream in(task / "comm");
        std::string name;
        std::getline(in, name);
        return name;
    };
    const std::string program = nameOf(tasks / std::to_string(pid));
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(tasks, error))
        if (entry.path().filename() != std::to_string(pid) && nameOf(entry.path()) == program &&
            sleepsWithoutTimeLimit(entry.path() / "syscall"))
            return true;
    return false;
}

// A wait for a change that must not come: watcher.wait() until the watch
// sleeps with nothing pending (a change it saw would keep it awake until it
// ends the wait with Changed), then stopped; or stopped after `limit` where
// that cannot be seen. For the wait the watch gets a wake descriptor of its
// own (FileWatcher::wakeOn): that is what makes its idle sleep untimed.
inline FileWatcher::Outcome waitUntilIdle(FileWatcher& watcher, std::chrono::milliseconds limit,
                                          std::chrono::milliseconds settle = std::chrono::milliseconds(50))
{
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    watcher.wakeOn(wake);
    const pid_t waiter = static_cast<pid_t>(::syscall(SYS_gettid));
    std::atomic<bool> stop{false};
    std::atomic<bool> returned{false};
    std::thread stopper([&] {
        waitForSleep([&] { return returned || sleepsWithoutTimeLimit(syscallFileOf(::getpid(), waiter)); }, limit);
        stop = true;
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(wake, &one, sizeof one);
    });
    const auto finish = [&] {
        returned = true;
        stopper.join();
        watcher.wakeOn(-1);
        ::close(wake);
    };
    try {
        const FileWatcher::Outcome outcome = watcher.wait(settle, stop);
        finish();
        return outcome;
    } catch (...) {
        finish();
        throw;
    }
}

} // namespace eprom::test
