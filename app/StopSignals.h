#pragma once

#include "app/CtrlZ.h"

#include <atomic>
#include <string>

namespace eprom {

// Ctrl-C, a kill, a closed terminal or a closed pipe during a load. SIGINT,
// SIGTERM and SIGHUP only note themselves: the load run sees the flag
// between bytes, releases the emulator and the port on its way out, and the
// exit status tells which signal it was (128 + its number). SIGPIPE is
// ignored: a write to a closed pipe fails with EPIPE instead, and the writer
// calls stop(SIGPIPE), which ends the run the same way.
//
// A second of those three signals ends the program at once (the first may
// be stuck behind a blocked write or read), killed by that signal. Before
// it goes, the handler removes the registered temporary files (a dump not
// yet in place) and writes the registered releases (those of the emulators
// whose load run is under way), each to its port where the port takes a
// write then, and to the trace. Both are registered ahead, as a handler may do no more than
// system calls.
//
// The handlers restart interrupted system calls (SA_RESTART), so that a write
// of the trace to a slow pipe is not cut by Ctrl-C; waits that must end at a
// signal (poll) return regardless.
//
// Ctrl-Z (SIGTSTP) is CtrlZ's (installed and restored with these).
class StopSignals {
public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    const std::atomic<bool>* flag() const;
    // Becomes readable when the flag is set, for a wait in poll() that would
    // otherwise have to wake up to look at the flag. -1 when there is none.
    int wakeFd() const;
    const std::atomic<bool>* pauseFlag() const;
    // The first signal that stopped the run, or 0.
    int signal() const;
    static void stop(int signal);
    // Stops the program as Ctrl-Z does, and returns when it goes on.
    static void suspend();

    // A file removed should a second signal end the program, for as long as
    // this lives.
    class TemporaryFile {
    public:
        explicit TemporaryFile(const std::string& path);
        ~TemporaryFile();
        TemporaryFile(const TemporaryFile&) = delete;
        TemporaryFile& operator=(const TemporaryFile&) = delete;

    private:
        int slot_;
    };

    // An emulator's release for a second signal during a load, for as long
    // as this lives: `release(context)` must be async-signal-safe, and
    // returns whether the port took the write.
    class Release {
    public:
        Release(bool (*release)(void*), void* context);
        ~Release();
        Release(const Release&) = delete;
        Release& operator=(const Release&) = delete;

    private:
        int slot_;
    };

    // A load runs while one of these lives (CtrlZ.h).
    using Loading = CtrlZ::Loading;
};

// "SIGINT" for SIGINT, and so on for the signals above.
const char* signalName(int signal);

} // namespace eprom
