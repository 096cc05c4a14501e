#include "app/StopSignals.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace eprom {

namespace {

std::atomic<bool> stopRequested{false};
std::atomic<int> stopSignal{0};
std::atomic<bool> pauseRequested{false};
std::atomic<bool> loadRunning{false};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "only lock-free atomics may be touched by a signal handler");

// Written to when the stop flag is set; made once and kept for the process.
int wakePipe[2] = {-1, -1};

void makeWakePipe()
{
    if (wakePipe[0] < 0 && ::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        wakePipe[0] = wakePipe[1] = -1;
    char drop[64];
    while (wakePipe[0] >= 0 && ::read(wakePipe[0], drop, sizeof drop) > 0) {
    }
}

constexpr int kNoted[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction saved[sizeof kNoted / sizeof kNoted[0]];
struct sigaction savedPipe;
struct sigaction savedStop;

extern "C" void noteStop(int signal)
{
    StopSignals::stop(signal);
}

void installStopHandler();

// Only async-signal-safe calls: this also runs inside the handler.
void stopProcess()
{
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    ::sigaction(SIGTSTP, &standard, nullptr);
    sigset_t tstp;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    ::pthread_sigmask(SIG_UNBLOCK, &tstp, nullptr);
    ::raise(SIGTSTP); // the program stops here until SIGCONT
    installStopHandler();
}

extern "C" void notePause(int)
{
    if (loadRunning.load())
        pauseRequested.store(true);
    else
        stopProcess();
}

void installStopHandler()
{
    struct sigaction action {};
    action.sa_handler = notePause;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTSTP, &action, nullptr);
}

} // namespace

StopSignals::StopSignals()
{
    stopRequested = false;
    stopSignal = 0;
    pauseRequested = false;
    makeWakePipe();
    struct sigaction action {};
    action.sa_handler = noteStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    for (std::size_t i = 0; i < std::size(kNoted); ++i)
        ::sigaction(kNoted[i], &action, &saved[i]);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &savedPipe);
    ::sigaction(SIGTSTP, nullptr, &savedStop);
    // A shell without job control starts programs with Ctrl-Z ignored.
    if (savedStop.sa_handler != SIG_IGN)
        installStopHandler();
}

StopSignals::~StopSignals()
{
    for (std::size_t i = 0; i < std::size(kNoted); ++i)
        ::sigaction(kNoted[i], &saved[i], nullptr);
    ::sigaction(SIGPIPE, &savedPipe, nullptr);
    ::sigaction(SIGTSTP, &savedStop, nullptr);
}

const std::atomic<bool>* StopSignals::flag() const
{
    return &stopRequested;
}

const std::atomic<bool>* StopSignals::pauseFlag() const
{
    return &pauseRequested;
}

int StopSignals::signal() const
{
    return stopSignal.load();
}

void StopSignals::stop(int signal)
{
    int none = 0;
    stopSignal.compare_exchange_strong(none, signal);
    stopRequested.store(true);
    if (wakePipe[1] >= 0) {
        const char byte = 0;
        [[maybe_unused]] const ssize_t ignored = ::write(wakePipe[1], &byte, 1);
    }
}

int StopSignals::wakeFd() const
{
    return wakePipe[0];
}

void StopSignals::suspend()
{
    pauseRequested.store(false);
    stopProcess();
}

StopSignals::Loading::Loading()
{
    loadRunning.store(true);
}

StopSignals::Loading::~Loading()
{
    loadRunning.store(false);
    // A Ctrl-Z that came as the load ended stops the program now.
    if (pauseRequested.exchange(false))
        stopProcess();
}

const char* signalName(int signal)
{
    switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGPIPE: return "SIGPIPE";
    }
    return "a signal";
}

} // namespace eprom
