// Another program on the same printer port, for the kernel test: claims the
// port through ppdev, waits for SIGUSR1, then writes `count` bytes through
// the strobe handshake (0, 1, 2 ... on the data lines, one strobe each) at
// its own steady pace, touching FLAG when done. With "release" it then gives
// the port back and ends; with "keep" it holds the port until SIGTERM. With
// "exclusive" it takes the port for itself alone (PPEXCL), writes nothing and
// holds it until SIGTERM.
// usage: port-holder DEVICE COUNT keep|release|exclusive FLAG
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

int fail(const char* what)
{
    std::fprintf(stderr, "port-holder: %s: %s\n", what, std::strerror(errno));
    return 1;
}

bool control(int fd, unsigned char value)
{
    return ::ioctl(fd, PPWCONTROL, &value) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5)
        return 2;
    const int count = std::atoi(argv[2]);
    const bool keep = std::strcmp(argv[3], "keep") == 0;
    const bool exclusive = std::strcmp(argv[3], "exclusive") == 0;
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGUSR1);
    sigaddset(&signals, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &signals, nullptr);

    const int fd = ::open(argv[1], O_RDWR);
    if (fd < 0)
        return fail("open");
    if (exclusive && ::ioctl(fd, PPEXCL) != 0)
        return fail("PPEXCL");
    if (::ioctl(fd, PPCLAIM) != 0)
        return fail("PPCLAIM");
    int forward = 0;
    if (::ioctl(fd, PPDATADIR, &forward) != 0 || !control(fd, 0x0C))
        return fail("set up");
    int signal = 0;
    if (!exclusive)
        ::sigwait(&signals, &signal);
    for (int i = 0; i < count && !exclusive; ++i) {
        unsigned char data = static_cast<unsigned char>(i);
        if (::ioctl(fd, PPWDATA, &data) != 0 || !control(fd, 0x0D) || !control(fd, 0x0C))
            return fail("write");
        const timespec pause{0, 1000000};
        ::nanosleep(&pause, nullptr);
    }
    if (FILE* flag = std::fopen(argv[4], "w"))
        std::fclose(flag);
    if (keep || exclusive) {
        sigdelset(&signals, SIGUSR1);
        ::sigwait(&signals, &signal);
    }
    if (!control(fd, 0x04) || ::ioctl(fd, PPRELEASE) != 0)
        return fail("release");
    ::close(fd);
    return 0;
}
