#include "app/DesktopStop.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace eprom {

namespace {

std::atomic<bool> stopRequested{false};
std::atomic<int> stopSignal{0};
int wake[2] = {-1, -1};
QSocketNotifier* notifier = nullptr;

constexpr int kStops[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void noteDesktopStop(int signal)
{
    int none = 0;
    stopSignal.compare_exchange_strong(none, signal);
    stopRequested.store(true);
    const char byte = 0;
    [[maybe_unused]] const ssize_t ignored = ::write(wake[1], &byte, 1);
}

} // namespace

DesktopStop::DesktopStop()
{
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return; // no way to wake the event loop: the default actions stay
    notifier = new QSocketNotifier(wake[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        char byte = 0;
        while (::read(wake[0], &byte, 1) > 0) {
        }
        // Every event loop ends, the main one and a message box's.
        QCoreApplication::exit(128 + stopSignal.load());
    });
    struct sigaction action {};
    action.sa_handler = noteDesktopStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    for (const int signal : kStops)
        ::sigaction(signal, &action, nullptr);
}

DesktopStop::~DesktopStop()
{
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    for (const int signal : kStops)
        ::sigaction(signal, &standard, nullptr);
}

const std::atomic<bool>* DesktopStop::flag() const
{
    return &stopRequested;
}

} // namespace eprom
