#include "link/RawIoPort.h"

#include "link/PortSystem.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace eprom {

namespace {

// The ports (by serial number) that this thread has the permission for.
thread_local std::vector<std::uint64_t> permittedPorts;
std::atomic<std::uint64_t> nextSerial{1};

std::string range(std::uint16_t base)
{
    return portText(base) + "-" + portText(base + 2u);
}

} // namespace

RawIoPort::RawIoPort(PortSystem& system, std::uint16_t dataPort)
    : system_(system), dataPort_(dataPort), serial_(nextSerial++)
{
}

void RawIoPort::permit()
{
    if (std::find(permittedPorts.begin(), permittedPorts.end(), serial_) != permittedPorts.end())
        return;
#if !defined(__x86_64__) && !defined(__i386__)
    throw PortError("Direct port access to " + range(dataPort_) + " exists only on x86 processors; use ppdev.");
#endif
    // Data, status and control register: the status register is never
    // written, but one contiguous range is what the call takes.
    if (system_.ioperm(dataPort_, 3, 1) != 0) {
        const int error = errno;
        std::string text = "Direct port access to " + range(dataPort_) + " is refused: " + std::strerror(error) + ".";
        if (system_.lockedDown())
            text += " The kernel is locked down (Secure Boot), which forbids it even to root; use the ppdev "
                    "back-end (--port ppdev) instead.";
        else if (error == EPERM)
            text += " It needs the CAP_SYS_RAWIO capability (root); the ppdev back-end (--port ppdev) needs only "
                    "membership of the group that owns /dev/parportN.";
        throw PortError(text);
    }
    permittedPorts.push_back(serial_);
}

void RawIoPort::out(std::uint16_t port, std::uint8_t value)
{
    if (port != dataPort_ && port != static_cast<std::uint16_t>(dataPort_ + 2))
        throw PortError("Cannot write to port " + portText(port) + ": direct access is open only for " +
                        range(dataPort_) + ".");
    // Without the permission the out instruction would kill the program with
    // a general protection fault, so a thread that lacks it gets it first.
    permit();
    system_.outb(port, value);
}

bool RawIoPort::outFromSignalHandler(std::uint16_t port, std::uint8_t value) noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    if ((port != dataPort_ && port != static_cast<std::uint16_t>(dataPort_ + 2)) ||
        system_.ioperm(dataPort_, 3, 1) != 0)
        return false;
    system_.outb(port, value);
    return true;
#else
    (void)port;
    (void)value;
    return false;
#endif
}

} // namespace eprom
