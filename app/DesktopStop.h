#pragma once

#include <atomic>

namespace eprom {

// SIGTERM (a window manager's "End Process" on a window that is busy with a
// long load), SIGHUP and SIGINT for the desktop program, from its first
// instruction to its last:
//
// - From catchEarly() (the first thing main does) until a DesktopStop is
//   made, nothing is open that needs an orderly end: a signal ends the
//   program at once, with 128 plus the signal's number.
// - While a DesktopStop lives, the handler only sets the stop flag and wakes
//   the event loop: a load sees the flag at its next byte, releases the
//   emulator and the port and returns; the event loop then ends, also from
//   inside a message box that waits for OK (the start-up box too, shown
//   before the main event loop runs: then requested() tells main not to
//   start that loop at all).
// - From its end on (the trace being flushed, the windows going), the flag
//   alone is set, and exitStatus() turns the program's status into 128 plus
//   the signal's number.
//
// A second signal of the same kind ends the program at once.
class DesktopStop {
public:
    static void catchEarly();

    DesktopStop(); // needs the QCoreApplication
    ~DesktopStop();
    DesktopStop(const DesktopStop&) = delete;
    DesktopStop& operator=(const DesktopStop&) = delete;

    const std::atomic<bool>* flag() const;
    // Whether a signal came, and the status the program then ends with.
    static bool requested();
    static int exitStatus(int status);
};

} // namespace eprom
