#pragma once

#include <atomic>

namespace eprom {

// Ctrl-Z (SIGTSTP), for both programs. During a load the handler only sets
// the pause flag: the load run releases the emulator and gives the port
// back at the next byte and calls suspend(), which stops the program as
// Ctrl-Z does; after `fg` the run claims the port again and goes on. Outside
// a load the program stops at once, but while a snapshot of the image holds
// a read lease (ImageSnapshot::deferStop): it stops as the lease is given
// back, so that no writer's open waits on a stopped program.
class CtrlZ {
public:
    // Installs the handler, unless the program was started with Ctrl-Z
    // ignored (a shell without job control); restore() puts back what was
    // there before.
    static void install();
    static void restore();

    static const std::atomic<bool>* pauseFlag();
    // Stops the program as Ctrl-Z does, and returns when it goes on.
    static void suspend();
    // Whether a Loading lives now (async-signal-safe).
    static bool loadRunning();

    // A load runs while one of these lives: a Ctrl-Z then waits for the
    // load to let go of the emulator and the port.
    class Loading {
    public:
        Loading();
        ~Loading();
        Loading(const Loading&) = delete;
        Loading& operator=(const Loading&) = delete;
    };
};

} // namespace eprom
