#pragma once

#include "link/PortSystem.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <linux/ppdev.h>
#include <map>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace eprom::test {

// Stands in for the kernel under the real back-ends: logs every call as a
// line ("open /dev/parport0", "PPCLAIM", "PPWDATA 34", "PPWCONTROL 0C",
// "PPDATADIR 0", "PPRELEASE", "close", "ioperm 378 3", "outb 37A 04") and
// fails the calls it is told to fail.
class FakeKernel final : public PortSystem {
public:
    static constexpr int kFd = 7;

    // No hardware and no claimed I/O ranges unless a test lays them out.
    FakeKernel()
    {
        sysRoot = "/nonexistent/sys";
        ioportsFile = "/nonexistent/ioports";
    }

    int open(const std::string& path, int) override
    {
        calls.push_back("open " + path);
        return fail(openError, kFd);
    }
    int close(int fd) override
    {
        calls.push_back(fd == kFd ? "close" : "close ?");
        return 0;
    }
    int ioctl(int fd, unsigned long request, void* arg) override
    {
        if (fd != kFd) {
            calls.push_back("ioctl on a bad fd");
            return fail(EBADF, -1);
        }
        std::string line = name(request);
        if (request == PPWDATA || request == PPWCONTROL)
            line += " " + hex2(*static_cast<unsigned char*>(arg));
        else if (request == PPDATADIR)
            line += " " + std::to_string(*static_cast<int*>(arg));
        calls.push_back(line);
        ++ioctls;
        if (request == PPCLAIM && claimBlocks) {
            // Sleeps as the kernel does while another driver holds the port,
            // until a signal interrupts it.
            ::pause();
            errno = EINTR;
            return -1;
        }
        if (auto it = failAt.find(ioctls); it != failAt.end())
            return fail(it->second, -1);
        if (onIoctl)
            return fail(onIoctl(line), 0);
        return 0;
    }
    int ioperm(unsigned long from, unsigned long count, int turnOn) override
    {
        char text[48];
        std::snprintf(text, sizeof text, "ioperm %lX %lu %d", from, count, turnOn);
        calls.push_back(text);
        return fail(iopermError, 0);
    }
    void outb(std::uint16_t port, std::uint8_t value) override
    {
        char text[32];
        std::snprintf(text, sizeof text, "outb %X %02X", static_cast<unsigned>(port), static_cast<unsigned>(value));
        calls.push_back(text);
    }
    std::string deviceGroup(const std::string&) override { return group; }
    int deviceMode(const std::string&) override { return mode; }
    bool mayOpen(const std::string&) override { return openError == 0; }
    bool lockedDown() override { return locked; }
    int charDeviceMajor(const std::string& path) const override
    {
        const auto it = majors.find(path);
        return it == majors.end() ? -1 : it->second;
    }

    // Calls that start with `prefix`.
    std::vector<std::string> only(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const auto& c : calls)
            if (c.compare(0, prefix.size(), prefix) == 0)
                out.push_back(c);
        return out;
    }

    std::vector<std::string> calls;
    int openError = 0;
    int iopermError = 0;
    std::atomic<bool> claimBlocks{false}; // a test's thread may let go
    std::map<int, int> failAt;            // the n-th ioctl (from 1) fails with this errno
    // Called with each ioctl's line ("PPWDATA 34") once it is logged: a
    // test's action at that point of a run (a stop, say). It returns the
    // errno the call fails with, 0 for none.
    std::function<int(const std::string& line)> onIoctl;
    std::string group = "lp";
    int mode = 0660;
    bool locked = false;
    std::map<std::string, int> majors; // character device nodes and their major numbers

private:
    static int fail(int error, int success)
    {
        if (error == 0)
            return success;
        errno = error;
        return -1;
    }
    static std::string hex2(unsigned value)
    {
        char text[8];
        std::snprintf(text, sizeof text, "%02X", value);
        return text;
    }
    static std::string name(unsigned long request)
    {
        switch (request) {
        case PPCLAIM: return "PPCLAIM";
        case PPRELEASE: return "PPRELEASE";
        case PPDATADIR: return "PPDATADIR";
        case PPWDATA: return "PPWDATA";
        case PPWCONTROL: return "PPWCONTROL";
        case PPEXCL: return "PPEXCL";
        default: return "ioctl ?";
        }
    }

    int ioctls = 0;
};

} // namespace eprom::test
