#pragma once

#include <chrono>
#include <csignal>
#include <ctime>

namespace eprom {

// A one-shot timer that, when it runs out, sends a signal to the thread that
// set it. The signal's handler does nothing and is installed without
// SA_RESTART, so its only effect is that a blocking system call of that
// thread returns with EINTR. This is how a call that the kernel lets wait
// without a time limit (PPCLAIM) gets one. The signal is unblocked on this
// thread for the alarm's lifetime; destroying the alarm disarms it.
class ThreadAlarm {
public:
    explicit ThreadAlarm(std::chrono::milliseconds after);
    ~ThreadAlarm();
    ThreadAlarm(const ThreadAlarm&) = delete;
    ThreadAlarm& operator=(const ThreadAlarm&) = delete;

    // True once the time has run out (and the signal has been sent).
    bool expired() const;

private:
    timer_t timer_{};
    bool armed_ = false;
    sigset_t savedMask_{};
};

} // namespace eprom
