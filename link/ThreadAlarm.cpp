#include "link/ThreadAlarm.h"

#include "link/PortOutput.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <string>
#include <unistd.h>

namespace eprom {

namespace {

// A real-time signal that nothing else in the program uses. Its default
// action would end the process, so the handler is in place before any timer
// can send it.
int alarmSignal()
{
    static const int number = SIGRTMIN + 5;
    static std::once_flag installed;
    std::call_once(installed, [] {
        struct sigaction action {};
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0; // no SA_RESTART: the interrupted call must return
        ::sigaction(number, &action, nullptr);
    });
    return number;
}

} // namespace

ThreadAlarm::ThreadAlarm(std::chrono::milliseconds after)
{
    const int signal = alarmSignal();
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &unblock, &savedMask_);

    struct sigevent event {};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = signal;
    event._sigev_un._tid = ::gettid(); // glibc 2.36 has no sigev_notify_thread_id yet
    if (::timer_create(CLOCK_MONOTONIC, &event, &timer_) != 0) {
        const int error = errno;
        ::pthread_sigmask(SIG_SETMASK, &savedMask_, nullptr);
        throw PortError(std::string("Cannot set a timer: ") + std::strerror(error));
    }
    armed_ = true;
    struct itimerspec when {};
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(after);
    when.it_value.tv_sec = static_cast<time_t>(seconds.count());
    when.it_value.tv_nsec = static_cast<long>(std::chrono::nanoseconds(after - seconds).count());
    if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0)
        when.it_value.tv_nsec = 1; // all zero would disarm it
    if (::timer_settime(timer_, 0, &when, nullptr) != 0) {
        // An alarm that never rings would leave the wait it guards unbounded.
        const int error = errno;
        ::timer_delete(timer_);
        armed_ = false;
        ::pthread_sigmask(SIG_SETMASK, &savedMask_, nullptr);
        throw PortError(std::string("Cannot set a timer: ") + std::strerror(error));
    }
}

ThreadAlarm::~ThreadAlarm()
{
    if (armed_)
        ::timer_delete(timer_);
    // A signal that arrived after the wait ended stays pending if the mask
    // blocks it again; its handler does nothing whenever it runs.
    ::pthread_sigmask(SIG_SETMASK, &savedMask_, nullptr);
}

bool ThreadAlarm::expired() const
{
    struct itimerspec left {};
    if (::timer_gettime(timer_, &left) != 0)
        return true;
    return left.it_value.tv_sec == 0 && left.it_value.tv_nsec == 0;
}

} // namespace eprom
