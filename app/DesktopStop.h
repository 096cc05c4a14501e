#pragma once

#include <atomic>

namespace eprom {

// SIGTERM (a window manager's "End Process" on a window that is busy with a
// long load), SIGHUP and SIGINT for the desktop program. The handler only
// sets the stop flag and wakes the event loop: a load sees the flag at its
// next byte, releases the emulator and the port and returns; the event loop
// then ends, also from inside a message box that waits for OK, and the
// program exits with 128 plus the signal's number. A second signal of the
// same kind ends the program at once.
class DesktopStop {
public:
    DesktopStop(); // needs the QCoreApplication
    ~DesktopStop();
    DesktopStop(const DesktopStop&) = delete;
    DesktopStop& operator=(const DesktopStop&) = delete;

    const std::atomic<bool>* flag() const;
};

} // namespace eprom
