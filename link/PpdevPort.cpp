#include "link/PpdevPort.h"

#include "link/KernelPorts.h"
#include "link/PortSystem.h"
#include "link/ThreadAlarm.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <thread>
#include <utility>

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
        const int mode = system.deviceMode(device);
        if (mode >= 0 && (mode & 060) != 060) {
            // A node that the kernel made without udev's rule: no group helps.
            char octal[16];
            std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode));
            text += " The device has mode " + std::string(octal) + (group.empty() ? "" : " (group " + group + ")") +
                    ", which gives its group no access, so joining a group does not help. Debian's udev rule makes "
                    "it root:lp 0660 (is udev running?); until then: sudo chgrp lp " +
                    device + " && sudo chmod 0660 " + device + ", and add your user to group lp.";
            break;
        }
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

// "parport0" for /dev/parport0: the port's folder under the kernel's list.
std::string portName(const std::string& device)
{
    const std::string name = device.substr(device.rfind('/') + 1);
    const bool numbered = name.size() > 7 && name.compare(0, 7, "parport") == 0 &&
                          name.find_first_not_of("0123456789", 7) == std::string::npos;
    return numbered ? name : std::string();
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

std::string PpdevPort::holder() const
{
    const std::string name = portName(device_);
    return name.empty() ? std::string() : portHolder(system_.parportRoot, name);
}

int PpdevPort::claimWithinTimeout()
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + claimTimeout_;
    // A port held by a program that opened it exclusively (PPEXCL) turns
    // every other user away at once with ENXIO, before any wait: one brief
    // claim finds that out, where watching the record could only wait.
    bool probe = true;
    for (;;) {
        holder_ = holder();
        const bool known = !holder_.empty();
        if (!known || holder_ == "none" || std::exchange(probe, false)) {
            if (fd_ < 0)
                open();
            // Where the holder cannot be seen, the claim itself waits, to
            // the end of the time limit. Otherwise it is brief: a claim that
            // blocks (the port is held, or someone took it just now) holds
            // ppdev's lock while it sleeps.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            const auto slice = known ? std::min(left, kClaimSlice) : left;
            const int error = claimFor(std::max(slice, std::chrono::milliseconds(1)));
            if (error != EINTR)
                return error;
            // The device stays on the port's waiting list after an
            // interrupted claim, and the port would be handed to it when
            // the holder lets go: closing takes it off.
            closeQuietly();
            if (!known)
                return EINTR;
        }
        if (Clock::now() >= deadline)
            return EINTR;
        std::this_thread::sleep_for(kPollInterval);
    }
}

int PpdevPort::claimFor(std::chrono::milliseconds limit)
{
    const ThreadAlarm alarm(limit);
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
        if (error == EINTR) {
            const std::string who =
                holder_.empty() || holder_ == "none" ? "another driver" : "another driver (" + holder_ + ")";
            throw PortError("Cannot claim " + device_ + ": the port is busy; " + who + " has held it for " +
                            seconds(claimTimeout_) + " s.");
        }
        if (error == ENXIO)
            throw PortError("Cannot claim " + device_ +
                            ": another program holds the port exclusively (the kernel lets nobody else use it until "
                            "that program lets go).");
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

bool PpdevPort::outFromSignalHandler(std::uint16_t port, std::uint8_t value) noexcept
{
    if (!claimed_ || fd_ < 0)
        return false;
    const unsigned long request = port == dataPort_                                   ? PPWDATA
                                  : port == static_cast<std::uint16_t>(dataPort_ + 2) ? PPWCONTROL
                                                                                      : 0;
    return request != 0 && system_.ioctl(fd_, request, &value) == 0;
}

void PpdevPort::call(unsigned long request, void* arg, const char* what)
{
    if (system_.ioctl(fd_, request, arg) != 0)
        throw PortError(std::string("Cannot ") + what + " " + device_ + ": " + std::strerror(errno) + ".");
}

} // namespace eprom
