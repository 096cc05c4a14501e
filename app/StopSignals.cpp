#include "app/StopSignals.h"

#include "app/CtrlZ.h"

#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace eprom {

namespace {

std::atomic<bool> stopRequested{false};
std::atomic<int> stopSignal{0};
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

std::atomic<int> stopSignalsSeen{0};
std::atomic<bool> stderrIsTerminal{false}; // a live progress line may be there

// The slots of what a second signal does before the program goes: each is
// free (0), being filled (1) or ready (2); the handler looks at ready ones
// only.
constexpr int kSlots = 4;
struct TemporarySlot {
    std::atomic<int> state{0};
    char path[PATH_MAX]{};
};
// Zeros from the start (constinit): a constructor run at start-up would
// touch the 16 KiB of paths, four page faults, in every run.
constinit TemporarySlot temporaries[kSlots];
struct ReleaseSlot {
    std::atomic<int> state{0};
    bool (*release)(void*) = nullptr;
    void* context = nullptr;
};
ReleaseSlot releases[kSlots];

template <class Slot>
int takeSlot(Slot (&slots)[kSlots])
{
    for (int i = 0; i < kSlots; ++i) {
        int free = 0;
        if (slots[i].state.compare_exchange_strong(free, 1))
            return i;
    }
    return -1; // more than the program ever has: that one is not covered
}

void say(const char* text)
{
    if (::write(STDERR_FILENO, text, std::strlen(text)) < 0) {
        // Nothing more can be said.
    }
}

// The second signal: only async-signal-safe calls from here on.
void endAtOnce(int signal)
{
    for (TemporarySlot& slot : temporaries)
        if (slot.state.load() == 2)
            ::unlink(slot.path);
    bool released = false;
    if (CtrlZ::loadRunning())
        for (ReleaseSlot& slot : releases)
            if (slot.state.load() == 2)
                released = slot.release(slot.context) || released;
    say(stderrIsTerminal.load() ? "\r\x1b[Keprom-load: ended at once by a second "
                                : "eprom-load: ended at once by a second ");
    say(signalName(signal));
    say(released ? "; the emulator is released, and the trace may lack the writes just before that\n" : "\n");
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    ::sigaction(signal, &standard, nullptr);
    ::raise(signal); // delivered as the handler returns
}

extern "C" void noteStop(int signal)
{
    if (stopSignalsSeen.fetch_add(1) == 0)
        StopSignals::stop(signal);
    else
        endAtOnce(signal);
}

} // namespace

StopSignals::StopSignals()
{
    stopRequested = false;
    stopSignal = 0;
    makeWakePipe();
    stopSignalsSeen = 0;
    stderrIsTerminal = ::isatty(STDERR_FILENO) == 1;
    struct sigaction action {};
    action.sa_handler = noteStop;
    // One handler at a time: a second signal's work is not cut by a third.
    sigemptyset(&action.sa_mask);
    for (const int signal : kNoted)
        sigaddset(&action.sa_mask, signal);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kNoted); ++i)
        ::sigaction(kNoted[i], &action, &saved[i]);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &savedPipe);
    CtrlZ::install();
}

StopSignals::~StopSignals()
{
    for (std::size_t i = 0; i < std::size(kNoted); ++i)
        ::sigaction(kNoted[i], &saved[i], nullptr);
    ::sigaction(SIGPIPE, &savedPipe, nullptr);
    CtrlZ::restore();
}

const std::atomic<bool>* StopSignals::flag() const
{
    return &stopRequested;
}

const std::atomic<bool>* StopSignals::pauseFlag() const
{
    return CtrlZ::pauseFlag();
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
    CtrlZ::suspend();
}

StopSignals::TemporaryFile::TemporaryFile(const std::string& path) : slot_(takeSlot(temporaries))
{
    if (slot_ < 0 || path.size() >= PATH_MAX) {
        if (slot_ >= 0)
            temporaries[slot_].state = 0;
        slot_ = -1;
        return;
    }
    std::memcpy(temporaries[slot_].path, path.c_str(), path.size() + 1);
    temporaries[slot_].state = 2;
}

StopSignals::TemporaryFile::~TemporaryFile()
{
    if (slot_ >= 0)
        temporaries[slot_].state = 0;
}

StopSignals::Release::Release(bool (*release)(void*), void* context) : slot_(takeSlot(releases))
{
    if (slot_ < 0)
        return;
    releases[slot_].release = release;
    releases[slot_].context = context;
    releases[slot_].state = 2;
}

StopSignals::Release::~Release()
{
    if (slot_ >= 0)
        releases[slot_].state = 0;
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
