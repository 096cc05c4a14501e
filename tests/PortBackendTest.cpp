#include "link/KernelPorts.h"
#include "link/PortBackends.h"
#include "link/PpdevPort.h"
#include "link/RawIoPort.h"
#include "link/SimulatedEmulator.h"
#include "support/FakeKernel.h"
#include "support/LoadFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace eprom::test {
namespace {

namespace fs = std::filesystem;

// A folder laid out like /proc/sys/dev/parport: one folder per port holding
// its base-addr record, plus the "default" folder the kernel keeps there.
class FakeParportTree {
public:
    FakeParportTree() : root_(std::string(), "keep") { fs::create_directories(path() + "/default"); }
    std::string path() const { return (root_.dir() / "parport").string(); }
    void add(const std::string& name, const std::string& baseAddr)
    {
        fs::create_directories(path() + "/" + name);
        std::ofstream(path() + "/" + name + "/base-addr") << baseAddr;
    }

private:
    TempFile root_;
};

TEST(KernelPorts, BaseAddressLookup)
{
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> ports; // name, base-addr text
        std::uint32_t base;
        std::string found; // port name, empty for none
        // clang-format off
    } const cases[] = {
        {"LPT1 of two", {{"parport0", "632\t-1\n"}, {"parport1", "888\t1912\n"}}, 0x378, "parport1"},
        {"LPT2 of two", {{"parport0", "632\t-1\n"}, {"parport1", "888\t1912\n"}}, 0x278, "parport0"},
        {"an address neither has", {{"parport0", "632\t-1\n"}, {"parport1", "888\t1912\n"}}, 0x3BC, ""},
        {"a PCIe card only", {{"parport0", "12304\t12296\n"}}, 0x378, ""},
        {"no ports", {}, 0x378, ""},
        {"unreadable record", {{"parport0", "base"}}, 0x378, ""},
        {"unreadable first, good second", {{"parport0", ""}, {"parport1", "888\t1912\n"}}, 0x378, "parport1"},
    };
    // clang-format on
    for (const auto& c : cases) {
        FakeParportTree tree;
        for (const auto& [name, text] : c.ports)
            tree.add(name, text);
        const std::optional<KernelPort> port = kernelPortAt(c.base, tree.path());
        EXPECT_EQ(port ? port->name : "", c.found) << c.what;
    }

    // No parport driver: the folder is not there at all.
    EXPECT_TRUE(kernelPorts("/nonexistent/parport").empty());
    // A record that is a folder cannot be read as a number.
    FakeParportTree tree;
    fs::create_directories(tree.path() + "/parport0/base-addr");
    tree.add("parport10", "888\t1912\n");
    tree.add("parport2", "632\t-1\n");
    const std::vector<KernelPort> ports = kernelPorts(tree.path());
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0].name, "parport2"); // in port number order, not text order
    EXPECT_EQ(ports[1].base, 0x378u);
}

// The ioctls that the ten writes of WRITEBYTE(0x1234, 0xAB) become.
const std::vector<std::string> kWriteByte1234AB = {"PPWCONTROL 0C", "PPWDATA 34",    "PPWCONTROL 0E", "PPWCONTROL 0C",
                                                   "PPWDATA 12",    "PPWCONTROL 08", "PPWCONTROL 0C", "PPWDATA AB",
                                                   "PPWCONTROL 0D", "PPWCONTROL 0C"};

std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

TEST(PpdevPort, OneWriteByteIsOneIoctlPerRegisterWrite)
{
    FakeKernel kernel;
    LinkState state{0x278, 0x27A, 0};
    PpdevPort port(kernel, "/dev/parport1", 0x278);
    EmulatorLink link(port, state);
    port.claim();
    link.WRITEBYTE(0x1234, 0xAB);
    port.release();
    EXPECT_EQ(kernel.calls,
              joined({{"open /dev/parport1", "PPCLAIM", "PPDATADIR 0"}, kWriteByte1234AB, {"PPRELEASE"}}));
    EXPECT_THROW(port.out(0x278, 1), PortError); // not claimed any more
    port.claim();
    EXPECT_THROW(port.out(0x378, 1), PortError); // not this pair's register
}

// A load run on LPT 1 whose port is /dev/parport0 through the kernel fake.
struct PpdevRun : LoadFixture {
    FakeKernel kernel;
    PpdevPort port{kernel, "/dev/parport0", 0x378, std::chrono::milliseconds(50)};
    std::atomic<bool> stop{false};

    PpdevRun()
    {
        link.setPort(port);
        loader.setReservation(&port);
        loader.setStopFlag(&stop);
    }
    RunEnd loadFile(const std::string& path)
    {
        host.file = path;
        return loader.run(FileFormat::Binary, ByteLane::AllBytes, 0x1234);
    }
};

TEST(PpdevPort, ARunClaimsWritesAndReleasesAndKeepsTheDeviceOpen)
{
    PpdevRun r;
    EXPECT_EQ(r.load(bytes({0xAB}), FileFormat::Binary, ByteLane::AllBytes, 0x1234), RunEnd::Completed);
    const std::vector<std::string> run =
        joined({{"PPCLAIM", "PPDATADIR 0", "PPWCONTROL 04"}, kWriteByte1234AB, {"PPWCONTROL 04", "PPRELEASE"}});
    EXPECT_EQ(r.kernel.calls, joined({{"open /dev/parport0"}, run}));

    // The second run claims the same open device again: its claim restores
    // the 0x04 the first run left, not a new device's 0x0C.
    r.kernel.calls.clear();
    EXPECT_EQ(r.load(bytes({0xAB}), FileFormat::Binary, ByteLane::AllBytes, 0x1234), RunEnd::Completed);
    EXPECT_EQ(r.kernel.calls, run);
}

TEST(PpdevPort, EarlyEndsReleaseThePort)
{
    TempFile image(bytes({0xAB, 0xCD}));
    struct Case {
        const char* what;
        std::string file;
        bool stop;
        std::map<int, int> failAt;
        RunEnd end;
        std::vector<std::string> calls;
        std::string error;
        // clang-format off
    } const cases[] = {
        {"image not found", image.path() + ".missing", false, {}, RunEnd::OpenFailed,
         {"PPCLAIM", "PPDATADIR 0", "PPWCONTROL 04", "PPRELEASE"}, ""},
        {"stopped", image.path(), true, {}, RunEnd::Stopped,
         {"PPCLAIM", "PPDATADIR 0", "PPWCONTROL 04", "PPWCONTROL 04", "PPRELEASE"}, ""},
        // The 5th ioctl is the data register write of the address low byte;
        // the release still goes out after it.
        {"a write refused", image.path(), false, {{5, EIO}}, RunEnd::PortFailed,
         {"PPCLAIM", "PPDATADIR 0", "PPWCONTROL 04", "PPWCONTROL 0C", "PPWDATA 34", "PPWCONTROL 04", "PPRELEASE"},
         "Cannot write the data register of /dev/parport0: Input/output error."},
        {"direction refused", image.path(), false, {{2, EIO}}, RunEnd::PortFailed,
         {"PPCLAIM", "PPDATADIR 0", "PPRELEASE"},
         "Cannot set the data direction of /dev/parport0: Input/output error."},
        {"claim refused", image.path(), false, {{1, EINVAL}}, RunEnd::PortFailed, {"PPCLAIM", "close"},
         "Cannot claim /dev/parport0: Invalid argument."},
    };
    // clang-format on
    for (const auto& c : cases) {
        PpdevRun r;
        r.kernel.failAt = c.failAt;
        r.stop = c.stop;
        EXPECT_EQ(r.loadFile(c.file), c.end) << c.what;
        EXPECT_EQ(r.kernel.calls, joined({{"open /dev/parport0"}, c.calls})) << c.what;
        EXPECT_EQ(r.host.errors, c.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.error})
            << c.what;
    }
}

TEST(PpdevPort, ClaimFailuresEndTheRunBeforeTheImageIsOpened)
{
    struct Case {
        const char* what;
        int openError;
        bool claimBlocks;
        std::vector<std::string> calls;
        std::string error;
        // clang-format off
    } const cases[] = {
        {"no permission", EACCES, false, {"open /dev/parport0"},
         "Cannot open /dev/parport0: Permission denied. The device belongs to group lp: add your user to it "
         "(sudo usermod -aG lp $USER) and log in again."},
        {"no ppdev module", ENOENT, false, {"open /dev/parport0"},
         "Cannot open /dev/parport0: No such file or directory. Is the ppdev module loaded (sudo modprobe ppdev)?"},
        // The claim sleeps until the alarm interrupts it; the device is closed,
        // which takes it off the kernel's list of waiters.
        {"held by another driver", 0, true, {"open /dev/parport0", "PPCLAIM", "close"},
         "Cannot claim /dev/parport0: the port is busy; another driver has held it for 0.05 s."},
    };
    // clang-format on
    for (const auto& c : cases) {
        PpdevRun r;
        r.kernel.openError = c.openError;
        r.kernel.claimBlocks = c.claimBlocks;
        // A missing image: the run must end before it would find that out.
        EXPECT_EQ(r.loadFile("/nonexistent/image.bin"), RunEnd::PortFailed) << c.what;
        EXPECT_EQ(r.kernel.calls, c.calls) << c.what;
        EXPECT_EQ(r.host.errors, std::vector<std::string>{c.error}) << c.what;
        EXPECT_TRUE(r.host.boxes.empty()) << c.what;
        EXPECT_EQ(r.host.status, "Busy") << c.what;
    }

    // After a busy claim the next run opens the device afresh.
    PpdevRun r;
    r.kernel.claimBlocks = true;
    r.loadFile("/nonexistent/image.bin");
    r.kernel.claimBlocks = false;
    r.kernel.calls.clear();
    EXPECT_EQ(r.loadFile("/nonexistent/image.bin"), RunEnd::OpenFailed);
    EXPECT_EQ(r.kernel.calls,
              (std::vector<std::string>{"open /dev/parport0", "PPCLAIM", "PPDATADIR 0", "PPWCONTROL 04", "PPRELEASE"}));
}

TEST(RawIoPort, PermissionIsTakenPerThreadAndRefusalsSayWhy)
{
    {
        FakeKernel kernel;
        RawIoPort port(kernel, 0x378);
        port.claim();
        port.out(0x37A, 0x04);
        port.out(0x378, 0x55);
        std::thread([&] { port.out(0x37A, 0x0C); }).join();
        EXPECT_EQ(kernel.calls, (std::vector<std::string>{"ioperm 378 3 1", "outb 37A 04", "outb 378 55",
                                                          "ioperm 378 3 1", "outb 37A 0C"}));
        EXPECT_THROW(port.out(0x379, 0), PortError);
    }
    struct Case {
        int error;
        bool locked;
        std::string text;
        // clang-format off
    } const cases[] = {
        {EPERM, false, "Direct port access to 0x378-0x37A is refused: Operation not permitted. It needs the "
                       "CAP_SYS_RAWIO capability (root); the ppdev back-end (--port ppdev) needs only membership "
                       "of the group that owns /dev/parportN."},
        {EPERM, true, "Direct port access to 0x378-0x37A is refused: Operation not permitted. The kernel is "
                      "locked down (Secure Boot), which forbids it even to root; use the ppdev back-end (--port "
                      "ppdev) instead."},
    };
    // clang-format on
    for (const auto& c : cases) {
        PpdevRun r; // only for its host and loader
        RawIoPort port(r.kernel, 0x378);
        r.kernel.iopermError = c.error;
        r.kernel.locked = c.locked;
        r.link.setPort(port);
        r.loader.setReservation(&port);
        EXPECT_EQ(r.loadFile("/nonexistent/image.bin"), RunEnd::PortFailed);
        EXPECT_EQ(r.host.errors, std::vector<std::string>{c.text});
        EXPECT_TRUE(r.kernel.only("outb").empty());
    }
}

TEST(PortBackends, ChoicesAndTheAutoRule)
{
    FakeParportTree tree;
    tree.add("parport0", "888\t1912\n"); // LPT 1 only
    FakeKernel kernel;
    kernel.parportRoot = tree.path();
    struct Case {
        std::string choice;
        std::string lpt1;
        std::string lpt2;
        // clang-format off
    } const cases[] = {
        {"auto", "LPT 1: /dev/parport0", "LPT 2: simulated"},
        {"sim", "LPT 1: simulated", "LPT 2: simulated"},
        {"ppdev", "LPT 1: /dev/parport0", "LPT 2: no port"},
        {"raw", "LPT 1: raw I/O at 0x378", "LPT 2: raw I/O at 0x278"},
        {"/dev/parport3", "LPT 1: /dev/parport3", "LPT 2: /dev/parport3"},
    };
    // clang-format on
    for (const auto& c : cases) {
        const PortBackends ports(c.choice, kernel);
        EXPECT_EQ(ports.label(1), c.lpt1);
        EXPECT_EQ(ports.label(2), c.lpt2);
    }
    EXPECT_TRUE(kernel.calls.empty()); // labels open nothing

    PortBackends ports("auto", kernel);
    const PortRoute lpt1 = ports.route(0x378);
    EXPECT_EQ(lpt1.target, "/dev/parport0");
    EXPECT_FALSE(lpt1.fellBack);
    EXPECT_EQ(lpt1.simulated, nullptr);
    EXPECT_NE(lpt1.reservation, nullptr);
    EXPECT_EQ(ports.route(0x378).output, lpt1.output); // one device for the program's life

    const PortRoute lpt2 = ports.route(0x278);
    EXPECT_TRUE(lpt2.fellBack);
    EXPECT_EQ(lpt2.reservation, nullptr);
    ASSERT_NE(lpt2.simulated, nullptr);
    EXPECT_EQ(lpt2.simulated->dataPort(), 0x278);
    EXPECT_EQ(ports.route(0x278).simulated, lpt2.simulated); // its memory stays

    PortBackends strict("ppdev", kernel);
    const PortRoute none = strict.route(0x278);
    ASSERT_NE(none.reservation, nullptr);
    try {
        none.reservation->claim();
        ADD_FAILURE() << "a missing port was claimed";
    } catch (const PortError& error) {
        EXPECT_EQ(std::string(error.what()), "The kernel has no printer port at 0x278 (" + tree.path() +
                                                 " lists none there). Load parport_pc, or name the device, e.g. "
                                                 "--port /dev/parport1.");
    }

    for (const char* text : {"auto", "sim", "ppdev", "raw", "/dev/parport0"})
        EXPECT_TRUE(PortBackends::isChoice(text)) << text;
    for (const char* text : {"", "lpt", "parport0", "/", "Auto"})
        EXPECT_FALSE(PortBackends::isChoice(text)) << text;
}

} // namespace
} // namespace eprom::test
