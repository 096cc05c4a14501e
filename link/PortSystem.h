#pragma once

#include <cstdint>
#include <string>

namespace eprom {

// The calls through which the real port back-ends reach the kernel, gathered
// in one object so that a test can stand in for the kernel: it sees every
// open and ioctl with its argument, in order, and decides what each returns.
// Results follow the system calls: -1 with errno set on failure.
class PortSystem {
public:
    virtual ~PortSystem() = default;

    virtual int open(const std::string& path, int flags);
    virtual int close(int fd);
    virtual int ioctl(int fd, unsigned long request, void* arg);
    virtual int ioperm(unsigned long from, unsigned long count, int turnOn);
    // Argument order of the port, not of glibc's outb(value, port).
    virtual void outb(std::uint16_t port, std::uint8_t value);

    // The group that owns a device node, for the hint after a refused open;
    // empty when it cannot be told.
    virtual std::string deviceGroup(const std::string& path);
    // The permission bits of a device node (0660), or -1 when it cannot be
    // looked at.
    virtual int deviceMode(const std::string& path);
    // Whether this user may open the node for reading and writing.
    virtual bool mayOpen(const std::string& path);
    // The major device number of a character device node, or -1 when the
    // path is no character device (or cannot be looked at).
    virtual int charDeviceMajor(const std::string& path) const;
    // True when kernel lockdown (usually switched on by Secure Boot) forbids
    // direct port access even to root.
    virtual bool lockedDown();

    // Where the kernel lists its parallel ports, one folder per port
    // ("parport0" ...), and where their ppdev device nodes appear.
    std::string parportRoot = "/proc/sys/dev/parport";
    std::string deviceRoot = "/dev";
    // Where the hardware shows whether or not a driver has it
    // (bus/pnp/devices, bus/pci/devices), and the kernel's list of claimed
    // I/O port ranges.
    std::string sysRoot = "/sys";
    std::string ioportsFile = "/proc/ioports";

    // The machine itself.
    static PortSystem& real();
};

} // namespace eprom
