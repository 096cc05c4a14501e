/*
 * Passes the back-ends' port calls on to the kernel and looks up facts about device nodes and
 * lockdown. The forwarding calls leave errno as the system set it, so a caller must read it before
 * calling anything else. A lookup that fails gives -1, false or an empty string.
 */
#include "link/PortSystem.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define EPROM_HAVE_PORT_IO 1
#endif

namespace eprom {

int PortSystem::open(const std::string& path, int flags)
{
    return ::open(path.c_str(), flags);
}

int PortSystem::close(int fd)
{
    return ::close(fd);
}

int PortSystem::ioctl(int fd, unsigned long request, void* arg)
{
    return ::ioctl(fd, request, arg);
}

int PortSystem::ioperm(unsigned long from, unsigned long count, int turnOn)
{
#ifdef EPROM_HAVE_PORT_IO
    return ::ioperm(from, count, turnOn);
#else
    (void)from, (void)count, (void)turnOn;
    // Fails the way the system call does, so a caller that checks the result never gets to outb(),
    // which does nothing here.
    errno = ENOSYS;
    return -1;
#endif
}

void PortSystem::outb(std::uint16_t port, std::uint8_t value)
{
#ifdef EPROM_HAVE_PORT_IO
    ::outb(value, port);
#else
    (void)port, (void)value;
#endif
}

std::string PortSystem::deviceGroup(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return {};
    // Read the group file rather than ask the name service: device groups are
    // always local, and this keeps a statically linked build free of NSS.
    std::ifstream groups("/etc/group");
    // For a node with group ID 7, the line "lp:x:7:" matches in its third field and gives "lp".
    for (std::string line; std::getline(groups, line);) {
        std::istringstream fields(line);
        std::string name, password, gid;
        if (std::getline(fields, name, ':') && std::getline(fields, password, ':') && std::getline(fields, gid, ':') &&
            gid == std::to_string(info.st_gid))
            return name;
    }
    return {};
}

int PortSystem::deviceMode(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return -1;
    // The mask drops the file type: 020660 becomes 0660.
    return static_cast<int>(info.st_mode & 07777);
}

bool PortSystem::mayOpen(const std::string& path)
{
    // access() tests the real user ID, not the effective one that open() goes by.
    return ::access(path.c_str(), R_OK | W_OK) == 0;
}

int PortSystem::charDeviceMajor(const std::string& path) const
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISCHR(info.st_mode))
        return -1;
    return static_cast<int>(major(info.st_rdev));
}

bool PortSystem::lockedDown()
{
    // "[none] integrity confidentiality": the bracketed word is the mode.
    std::ifstream file("/sys/kernel/security/lockdown");
    std::string text;
    std::getline(file, text);
    // A missing or empty file counts as not locked down; "none [integrity] confidentiality" gives
    // true.
    return !text.empty() && text.find("[none]") == std::string::npos;
}

PortSystem& PortSystem::real()
{
    static PortSystem system;
    return system;
}

} // namespace eprom
