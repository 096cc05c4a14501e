#include "app/DesktopStop.h"

#include "app/CtrlZ.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace eprom {

namespace {

std::atomic<bool> stopRequested{false};
std::atomic<int> stopSignal{0};
// What the handler does besides setting the flag: end the program (before
// the event loop can hear it), wake the event loop, or nothing (after it).
enum Phase : int { kEarly, kLooping, kEnding };
std::atomic<int> phase{kEarly};
int wake[2] = {-1, -1};

constexpr int kStops[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void noteDesktopStop(int signal)
{
    int none = 0;
    stopSignal.compare_exchange_strong(none, signal);
    stopRequested.store(true);
    const int now = phase.load();
    if (now == kEarly)
        ::_exit(128 + signal);
    if (now == kLooping) {
        const char byte = 0;
        [[maybe_unused]] const ssize_t ignored = ::write(wake[1], &byte, 1);
    }
}

} // namespace

void DesktopStop::catchEarly()
{
    struct sigaction action {};
    action.sa_handler = noteDesktopStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    for (const int signal : kStops)
        ::sigaction(signal, &action, nullptr);
    // A shell or a service manager may hand them over blocked.
    sigset_t stops;
    sigemptyset(&stops);
    for (const int signal : kStops)
        sigaddset(&stops, signal);
    ::sigprocmask(SIG_UNBLOCK, &stops, nullptr);
}

DesktopStop::DesktopStop()
{
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return; // no way to wake the event loop: a signal still ends the program at once
    auto* notifier = new QSocketNotifier(wake[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        char byte = 0;
        while (::read(wake[0], &byte, 1) > 0) {
        }
        // Every event loop ends, the main one and a message box's.
        QCoreApplication::exit(128 + stopSignal.load());
    });
    phase.store(kLooping);
    CtrlZ::install();
}

DesktopStop::~DesktopStop()
{
    phase.store(kEnding);
    CtrlZ::restore();
}

const std::atomic<bool>* DesktopStop::flag() const
{
    return &stopRequested;
}

bool DesktopStop::requested()
{
    return stopRequested.load();
}

int DesktopStop::exitStatus(int status)
{
    return stopRequested.load() ? 128 + stopSignal.load() : status;
}

} // namespace eprom
