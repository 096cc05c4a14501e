#include "link/PpdevPort.h"

#include "link/PortSystem.h"
#include "link/ThreadAlarm.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>

namespace eprom {

namespace {

std::string seconds(std::chrono::milliseconds time)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(time.count()) / 1000.0);
    return text;
}

std::string withHint(const std::string& device, int error, PortSystem& system)
{
    std::string text = "Cannot open " + device + ": " + std::strerror(error) + ".";
    switch (error) {
    case EACCES:
    case EPERM: {
        const std::string group = system.deviceGroup(device);
        const std::string name = group.empty() ? std::string("lp") : group;
        text += " The device belongs to group " + name + ": add your user to it (sudo usermod -aG " + name +
                " $USER) and log in again.";
        break;
    }
    case ENOENT:
    case ENODEV:
    case ENXIO: text += " Is the ppdev module loaded (sudo modprobe ppdev)?"; break;
    default: break;
    }
    return text;
}

} // namespace

PpdevPort::PpdevPort(PortSystem& system, std::string device, std::uint16_t dataPort,
                     std::chrono::milliseconds claimTimeout)
    : system_(system), device_(std::move(device)), dataPort_(dataPort), claimTimeout_(claimTimeout)
{
}

PpdevPort::~PpdevPort()
{
    if (claimed_)
        system_.ioctl(fd_, PPRELEASE, nullptr);
    closeQuietly();
}

void PpdevPort::open()
{
    fd_ = system_.open(device_, O_RDWR | O_CLOEXEC);
    if (fd_ < 0)
        throw PortError(withHint(device_, errno, system_));
}

void PpdevPort::closeQuietly() noexcept
{
    if (fd_ >= 0)
        system_.close(fd_);
    fd_ = -1;
}

int PpdevPort::claimWithinTimeout()
{
    const ThreadAlarm alarm(claimTimeout_);
    for (;;) {
        if (system_.ioctl(fd_, PPCLAIM, nullptr) == 0)
            return 0;
        const int error = errno;
        // Another signal (a Ctrl-C, say) may interrupt the wait as well;
        // only the alarm ends it.
        if (error != EINTR || alarm.expired())
            return error;
    }
}

void PpdevPort::claim()
{
    if (claimed_)
        return;
    if (fd_ < 0)
        open();
    if (const int error = claimWithinTimeout(); error != 0) {
        closeQuietly();
        if (error == EINTR)
            throw PortError("Cannot claim " + device_ + ": the port is busy; another driver has held it for " +
                            seconds(claimTimeout_) + " s.");
        throw PortError("Cannot claim " + device_ + ": " + std::strerror(error) + ".");
    }
    claimed_ = true;
    // Forward: the data lines drive the emulator. A bidirectional port may
    // have been left reading by its previous user.
    int forward = 0;
    try {
        call(PPDATADIR, &forward, "set the data direction of");
    } catch (const PortError&) {
        claimed_ = false;
        system_.ioctl(fd_, PPRELEASE, nullptr);
        throw;
    }
}

void PpdevPort::release()
{
    if (!claimed_)
        return;
    claimed_ = false;
    call(PPRELEASE, nullptr, "release");
}

void PpdevPort::out(std::uint16_t port, std::uint8_t value)
{
    if (!claimed_)
        throw PortError("Cannot write to " + device_ + ": the port is not claimed.");
    if (port == dataPort_)
        call(PPWDATA, &value, "write the data register of");
    else if (port == static_cast<std::uint16_t>(dataPort_ + 2))
        call(PPWCONTROL, &value, "write the control register of");
    else
        throw PortError("Cannot write to port " + portText(port) + " through " + device_ +
                        ": it serves only the data and control registers of the port at " + portText(dataPort_) + ".");
}

void PpdevPort::call(unsigned long request, void* arg, const char* what)
{
    if (system_.ioctl(fd_, request, arg) != 0)
        throw PortError(std::string("Cannot ") + what + " " + device_ + ": " + std::strerror(errno) + ".");
}

} // namespace eprom
