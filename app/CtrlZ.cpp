#include "app/CtrlZ.h"

#include "control/ImageSnapshot.h"

#include <csignal>

namespace eprom {

namespace {

std::atomic<bool> pauseRequested{false};
std::atomic<bool> loading{false};
struct sigaction saved;
bool installed = false;

void installHandler();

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
    installHandler();
}

extern "C" void notePause(int)
{
    // A read lease held while stopped would hold up the next writer for the
    // kernel's lease-break time: the stop comes as the lease is given back.
    if (loading.load())
        pauseRequested.store(true);
    else if (!ImageSnapshot::deferStop())
        stopProcess();
}

void installHandler()
{
    struct sigaction action {};
    action.sa_handler = notePause;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTSTP, &action, nullptr);
}

} // namespace

void CtrlZ::install()
{
    pauseRequested = false;
    ::sigaction(SIGTSTP, nullptr, &saved);
    installed = saved.sa_handler != SIG_IGN;
    if (installed) {
        ImageSnapshot::setDeferredStop(stopProcess);
        installHandler();
    }
}

void CtrlZ::restore()
{
    if (!installed)
        return;
    ::sigaction(SIGTSTP, &saved, nullptr);
    ImageSnapshot::setDeferredStop(nullptr);
    installed = false;
}

const std::atomic<bool>* CtrlZ::pauseFlag()
{
    return &pauseRequested;
}

void CtrlZ::suspend()
{
    pauseRequested.store(false);
    stopProcess();
}

bool CtrlZ::loadRunning()
{
    return loading.load();
}

CtrlZ::Loading::Loading()
{
    loading.store(true);
}

CtrlZ::Loading::~Loading()
{
    loading.store(false);
    // A Ctrl-Z that came as the load ended stops the program now.
    if (pauseRequested.exchange(false))
        stopProcess();
}

} // namespace eprom
