#pragma once

#include <atomic>

namespace eprom {

// Ctrl-C, a kill, a closed terminal or a closed pipe during a load. SIGINT,
// SIGTERM and SIGHUP only note themselves: the load run sees the flag
// between bytes, releases the emulator and the port on its way out, and the
// exit status tells which signal it was (128 + its number). Each handler
// resets itself, so a second Ctrl-C ends the program at once. SIGPIPE is
// ignored: a write to a closed pipe fails with EPIPE instead, and the writer
// calls stop(SIGPIPE), which ends the run the same way.
class StopSignals {
public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    const std::atomic<bool>* flag() const;
    // The first signal that stopped the run, or 0.
    int signal() const;
    static void stop(int signal);
};

// "SIGINT" for SIGINT, and so on for the signals above.
const char* signalName(int signal);

} // namespace eprom
