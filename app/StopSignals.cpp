#include "app/StopSignals.h"

#include <csignal>

namespace eprom {

namespace {

std::atomic<bool> stopRequested{false};
std::atomic<int> stopSignal{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "only lock-free atomics may be touched by a signal handler");

constexpr int kNoted[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction saved[sizeof kNoted / sizeof kNoted[0]];
struct sigaction savedPipe;

extern "C" void noteStop(int signal)
{
    StopSignals::stop(signal);
}

} // namespace

StopSignals::StopSignals()
{
    stopRequested = false;
    stopSignal = 0;
    struct sigaction action {};
    action.sa_handler = noteStop;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a wait for the image to change returns at once.
    action.sa_flags = SA_RESETHAND;
    for (std::size_t i = 0; i < std::size(kNoted); ++i)
        ::sigaction(kNoted[i], &action, &saved[i]);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &savedPipe);
}

StopSignals::~StopSignals()
{
    for (std::size_t i = 0; i < std::size(kNoted); ++i)
        ::sigaction(kNoted[i], &saved[i], nullptr);
    ::sigaction(SIGPIPE, &savedPipe, nullptr);
}

const std::atomic<bool>* StopSignals::flag() const
{
    return &stopRequested;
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
