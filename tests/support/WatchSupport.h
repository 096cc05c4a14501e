#pragma once

#include "control/FileWatcher.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace eprom::test {

// Runs `wait(stop)` with a stop flag that a helper thread sets after
// `giveUp`, unless the wait returned (or threw) before: a change that never
// comes ends the wait as a stop instead of hanging the test.
template <class Wait>
auto atMost(std::chrono::milliseconds giveUp, Wait wait)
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
        auto outcome = wait(stop);
        finish();
        return outcome;
    } catch (...) {
        finish();
        throw;
    }
}

inline FileWatcher::Outcome waitAtMost(FileWatcher& watcher, std::chrono::milliseconds giveUp,
                                       std::chrono::milliseconds settle = std::chrono::milliseconds(50))
{
    return atMost(giveUp, [&](const std::atomic<bool>& stop) { return watcher.wait(settle, stop); });
}

} // namespace eprom::test
