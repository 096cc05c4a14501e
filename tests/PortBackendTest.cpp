#include "link/KernelPorts.h"
#include "link/PortBackends.h"
#include "link/PpdevPort.h"
#include "link/RawIoPort.h"
#include "link/SimulatedEmulator.h"
#include "support/FakeKernel.h"
#include "support/FakeMachine.h"
#include "support/LoadFixture.h"

#include <gtest/gtest.h>

#include <map>

#include <filesystem>
#include <functional>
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
        // The kernel turns away every other user of a port opened with PPEXCL.
        {"held exclusively", image.path(), false, {{1, ENXIO}}, RunEnd::PortFailed, {"PPCLAIM", "close"},
         "Cannot claim /dev/parport0: another program holds the port exclusively (the kernel lets nobody else use it "
         "until that program lets go)."},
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
        int mode = 0660;
        std::string group = "lp";
        // clang-format off
    } const cases[] = {
        {"no permission", EACCES, false, {"open /dev/parport0"},
         "Cannot open /dev/parport0: Permission denied. The device belongs to group lp: add your user to it "
         "(sudo usermod -aG lp $USER) and log in again."},
        // A node made without udev's rule: no group would help.
        {"a node only root may open", EACCES, false, {"open /dev/parport0"},
         "Cannot open /dev/parport0: Permission denied. The device has mode 0600 (group root), which gives its group "
         "no access, so joining a group does not help. Debian's udev rule makes it root:lp 0660 (is udev running?); "
         "until then: sudo chgrp lp /dev/parport0 && sudo chmod 0660 /dev/parport0, and add your user to group lp.",
         0600, "root"},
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
        r.kernel.mode = c.mode;
        r.kernel.group = c.group;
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

// A port that another program holds is waited for outside the kernel: a
// claim that blocked would hold ppdev's one lock, stalling the holder and
// every other ppdev user for as long as it waits. The claim watches the
// port's devices/active record and claims once it says "none".
TEST(PpdevPort, AHeldPortIsWaitedForWithoutBlockingInTheKernel)
{
    {
        // The holder keeps the port: no PPCLAIM at all, and the busy
        // message names it.
        FakeMachine m;
        m.port("parport0", 0x378, "ppdev1");
        m.kernel.claimBlocks = true;
        PpdevPort port(m.kernel, "/dev/parport0", 0x378, std::chrono::milliseconds(200));
        try {
            port.claim();
            ADD_FAILURE() << "a held port was claimed";
        } catch (const PortError& error) {
            EXPECT_EQ(std::string(error.what()),
                      "Cannot claim /dev/parport0: the port is busy; another driver (ppdev1) has held it for 0.2 s.");
        }
        // One brief claim (it would find a holder that took the port
        // exclusively), then only the record is watched.
        EXPECT_EQ(m.kernel.calls, (std::vector<std::string>{"open /dev/parport0", "PPCLAIM", "close"}));
    }
    {
        // It holds the port exclusively: said at once.
        FakeMachine m;
        m.port("parport0", 0x378, "ppdev1");
        m.kernel.failAt = {{1, ENXIO}};
        PpdevPort port(m.kernel, "/dev/parport0", 0x378, std::chrono::seconds(20));
        EXPECT_THROW(port.claim(), PortError);
        EXPECT_EQ(m.kernel.calls, (std::vector<std::string>{"open /dev/parport0", "PPCLAIM", "close"}));
    }
    {
        // The holder lets go within the wait: the load goes on.
        FakeMachine m;
        m.port("parport0", 0x378, "ppdev1");
        m.kernel.claimBlocks = true;
        PpdevPort port(m.kernel, "/dev/parport0", 0x378, std::chrono::seconds(20));
        std::thread holder([&m] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            m.kernel.claimBlocks = false;
            m.write("parport/parport0/devices/active", "none\n");
        });
        port.claim();
        holder.join();
        port.release();
        // The brief claim's device is closed: it would stay on the port's
        // waiting list and be handed the port behind the program's back.
        EXPECT_EQ(m.kernel.calls,
                  (std::vector<std::string>{"open /dev/parport0", "PPCLAIM", "close", "open /dev/parport0", "PPCLAIM",
                                            "PPDATADIR 0", "PPRELEASE"}));
    }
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

// What a pair's claim says when it cannot be had; empty when it routes.
std::string claimFailure(PortBackends& ports, std::uint16_t dataPort)
{
    const PortRoute route = ports.route(dataPort);
    if (route.target != "no port")
        return {};
    try {
        route.reservation->claim();
    } catch (const PortError& error) {
        return error.what();
    }
    return "claimed";
}

// Which kernel port is LPT 1 and LPT 2, over the machines people have: a
// motherboard port, PCIe cards, hardware without its driver, nothing.
TEST(PortBackends, TheLptRuleOverTheMachinesPeopleHave)
{
    const std::string none = "none in <root>/parport, and no parallel-port hardware in <root>/sys/bus/pnp or "
                             "<root>/sys/bus/pci";
    const std::string modprobe = "this machine has parallel-port hardware whose driver is not loaded (";
    struct Case {
        const char* what;
        std::function<void(const FakeMachine&)> machine;
        std::string choice;
        std::string lpt1, lpt2; // labels
        std::string why1, why2; // the claim's failure where there is no port
        // clang-format off
    } const cases[] = {
        {"one PCIe card is LPT 1", [](const FakeMachine& m) { m.port("parport0", 0xD010); }, "auto",
         "LPT 1: /dev/parport0 (0xD010)", "LPT 2: no port", "",
         "No printer port for LPT 2: the kernel's printer ports are /dev/parport0 (0xD010, LPT 1). Choose the LPT "
         "that one is, or name the device, e.g. --port /dev/parport0."},
        {"a motherboard port and a card: the card is LPT 2",
         [](const FakeMachine& m) { m.port("parport0", 0xD010); m.port("parport1", 0x378); }, "auto",
         "LPT 1: /dev/parport1 (0x378)", "LPT 2: /dev/parport0 (0xD010)", "", ""},
        {"two cards, in the kernel's order",
         [](const FakeMachine& m) { m.port("parport1", 0xE000); m.port("parport0", 0xD010); }, "ppdev",
         "LPT 1: /dev/parport0 (0xD010)", "LPT 2: /dev/parport1 (0xE000)", "", ""},
        {"a port at 0x278 keeps LPT 2; the card is LPT 1",
         [](const FakeMachine& m) { m.port("parport0", 0x278); m.port("parport1", 0x3010); }, "auto",
         "LPT 1: /dev/parport1 (0x3010)", "LPT 2: /dev/parport0 (0x278)", "", ""},
        {"both legacy ports: the card is neither",
         [](const FakeMachine& m) { m.port("parport0", 0xD010); m.port("parport1", 0x278); m.port("parport2", 0x378); },
         "auto", "LPT 1: /dev/parport2 (0x378)", "LPT 2: /dev/parport1 (0x278)", "", ""},
        {"only 0x278: LPT 1 is refused, naming it", [](const FakeMachine& m) { m.port("parport0", 0x278); }, "auto",
         "LPT 1: no port", "LPT 2: /dev/parport0 (0x278)",
         "No printer port for LPT 1: the kernel's printer ports are /dev/parport0 (0x278, LPT 2). Choose the LPT "
         "that one is, or name the device, e.g. --port /dev/parport0.", ""},
        {"an ACPI port without its driver",
         [](const FakeMachine& m) { m.pnp("00:05", "PNP0401", "0x378-0x37f", false); }, "auto",
         "LPT 1: no port", "LPT 2: no port",
         "No printer port for LPT 1: " + modprobe + "PNP0401 (pnp 00:05 at 0x378-0x37F)). Load the drivers with: "
         "sudo modprobe parport_pc ppdev", "No printer port for LPT 2: " + modprobe +
         "PNP0401 (pnp 00:05 at 0x378-0x37F)). Load the drivers with: sudo modprobe parport_pc ppdev"},
        {"a PCIe card without its driver",
         [](const FakeMachine& m) { m.pci("0000:03:00.0", "0x070102", 0xD010, 0xD017, false); }, "ppdev",
         "LPT 1: no port", "LPT 2: no port",
         "No printer port for LPT 1: " + modprobe + "PCI class 0x070102 (pci 0000:03:00.0 at 0xD010-0xD017)). Load "
         "the drivers with: sudo modprobe parport_pc ppdev", "*"},
        {"a port the driver took by io= is driven, bound or not",
         [](const FakeMachine& m) { m.port("parport0", 0x2000); m.pnp("00:05", "PNP0400", "0x2000-0x2007", false); },
         "auto", "LPT 1: /dev/parport0 (0x2000)", "LPT 2: no port", "", "*"},
        {"a card bound to its driver but with ppdev's node missing is still the kernel's",
         [](const FakeMachine& m) { m.port("parport0", 0xD010); m.pci("0000:03:00.0", "0x070102", 0xE000, 0xE007, true); },
         "auto", "LPT 1: /dev/parport0 (0xD010)", "LPT 2: no port", "", "*"},
        {"no printer port at all: simulated", [](const FakeMachine& m) { m.pnp("00:01", "PNP0501", "0x3f8-0x3ff", false); },
         "auto", "LPT 1: simulated", "LPT 2: simulated", "", ""},
        {"no printer port at all, ppdev", [](const FakeMachine&) {}, "ppdev", "LPT 1: no port", "LPT 2: no port",
         "No printer port for LPT 1: " + none + ". A port whose driver is not loaded needs: sudo modprobe parport_pc "
         "ppdev; any other device can be named, e.g. --port /dev/parport0.", "*"},
        {"sim", [](const FakeMachine& m) { m.port("parport0", 0x378); }, "sim", "LPT 1: simulated",
         "LPT 2: simulated", "", ""},
        {"two devices: LPT 1's and LPT 2's",
         [](const FakeMachine& m) { m.port("parport0", 0x378); m.port("parport1", 0xD010); },
         "/dev/parport1,/dev/parport0", "LPT 1: /dev/parport1 (0xD010)", "LPT 2: /dev/parport0 (0x378)", "", ""},
        {"one device for both, unknown to the kernel", [](const FakeMachine&) {}, "/dev/parport3",
         "LPT 1: /dev/parport3", "LPT 2: /dev/parport3", "", ""},
        {"raw where nothing answers: refused, naming the ports",
         [](const FakeMachine& m) { m.port("parport0", 0x2000);
                                     m.write("ioports", "0000-0cf7 : PCI Bus 0000:00\n  0278-027a : something\n"
                                                        "  2000-2002 : parport0\n"); }, "raw",
         "LPT 1: no port", "LPT 2: raw I/O at 0x278",
         "Nothing answers at 0x378: <root>/ioports lists no device there, and the kernel's printer ports are "
         "/dev/parport0 (0x2000, LPT 1). Use --port auto, which finds them.", ""},
        {"raw without privileges to read the ranges: tried",
         [](const FakeMachine& m) { m.port("parport0", 0x2000);
                                     m.write("ioports", "0000-0000 : PCI Bus 0000:00\n  0000-0000 : parport0\n"); },
         "raw", "LPT 1: raw I/O at 0x378", "LPT 2: raw I/O at 0x278", "", ""},
        {"raw with no kernel port: taken on trust", [](const FakeMachine&) {}, "raw", "LPT 1: raw I/O at 0x378",
         "LPT 2: raw I/O at 0x278", "", ""},
    };
    // clang-format on
    for (const auto& c : cases) {
        FakeMachine m;
        c.machine(m);
        const auto rooted = [&m](std::string text) {
            for (std::size_t at; (at = text.find("<root>")) != std::string::npos;)
                text.replace(at, 6, m.root.dir().string());
            return text;
        };
        PortBackends ports(c.choice, m.kernel);
        EXPECT_EQ(ports.label(1), c.lpt1) << c.what;
        EXPECT_EQ(ports.label(2), c.lpt2) << c.what;
        EXPECT_TRUE(m.kernel.calls.empty()) << c.what; // labels open nothing
        if (c.why1 != "*") {
            EXPECT_EQ(claimFailure(ports, 0x378), rooted(c.why1)) << c.what;
        }
        if (c.why2 != "*") {
            EXPECT_EQ(claimFailure(ports, 0x278), rooted(c.why2)) << c.what;
        }
        // Simulated only where the machine has no printer port at all, and
        // then it says what it looked for.
        const PortRoute lpt1 = ports.route(0x378);
        EXPECT_EQ(lpt1.fellBack, c.choice == "auto" && c.lpt1 == "LPT 1: simulated") << c.what;
        if (lpt1.fellBack) {
            EXPECT_EQ(lpt1.notice,
                      "no printer port on this machine (" + rooted(none) + "); LPT 1 uses the simulated emulator");
        }
    }
}

TEST(PortBackends, RoutesKeepTheirBackEnds)
{
    FakeMachine m;
    m.port("parport0", 0x378);
    PortBackends ports("auto", m.kernel);
    const PortRoute lpt1 = ports.route(0x378);
    EXPECT_EQ(lpt1.target, "/dev/parport0 (0x378)");
    EXPECT_EQ(lpt1.simulated, nullptr);
    EXPECT_NE(lpt1.reservation, nullptr);
    EXPECT_EQ(ports.route(0x378).output, lpt1.output); // one device for the program's life

    PortBackends sim("sim", m.kernel);
    const PortRoute lpt2 = sim.route(0x278);
    EXPECT_EQ(lpt2.reservation, nullptr);
    ASSERT_NE(lpt2.simulated, nullptr);
    EXPECT_EQ(lpt2.simulated->dataPort(), 0x278);
    EXPECT_EQ(sim.route(0x278).simulated, lpt2.simulated); // its memory stays

    for (const char* text :
         {"auto", "sim", "ppdev", "raw", "/dev/parport0", "/dev/parport0,/dev/parport1", "./pp0", "dev/pp0,../pp1"})
        EXPECT_TRUE(PortBackends::isChoice(text)) << text;
    for (const char* text : {"", "lpt", "parport0", "/", "Auto", "/dev/parport0,", "/dev/a,/dev/b,/dev/c", ",/dev/a"})
        EXPECT_FALSE(PortBackends::isChoice(text)) << text;
}

// The printer driver's node for a port is refused before anything is
// opened, naming the ppdev node of the same port.
TEST(PortBackends, ThePrinterDriversNodeIsRefused)
{
    FakeMachine m;
    m.port("parport0", 0xD010);
    m.port("parport1", 0x378);
    m.write("parport/parport1/devices/lp0/timeslice", "200\n"); // lp0 sits on parport1
    m.kernel.majors = {{"/dev/printer", 6}};
    struct Case {
        std::string choice;
        std::string refusal; // empty: allowed
        // clang-format off
    } const cases[] = {
        {"/dev/lp0", "/dev/lp0 is the printer driver's device (lp), which can only print a job; the emulator needs "
                     "the port's ppdev device, /dev/parport1."},
        {"/dev/lp1", "/dev/lp1 is the printer driver's device (lp), which can only print a job; the emulator needs "
                     "the port's ppdev device, /dev/parport1."},
        {"/dev/printer", "/dev/printer is the printer driver's device (lp), which can only print a job; the "
                         "emulator needs the port's ppdev device, /dev/parportN."},
        {"/dev/parport0,/dev/lp0", "/dev/lp0 is the printer driver's device (lp), which can only print a job; the "
                                   "emulator needs the port's ppdev device, /dev/parport1."},
        {"/dev/parport0", ""},
        {"/home/me/lp0", ""},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(PortBackends::refusal(c.choice, m.kernel).value_or(""), c.refusal) << c.choice;
    EXPECT_TRUE(m.kernel.calls.empty());
}

TEST(PortBackends, ListingShowsPortsHardwareAndTheLpts)
{
    FakeMachine m;
    m.port("parport0", 0xD010, "ppdev1");
    m.pnp("00:05", "PNP0400", "0x378-0x37f", false);
    m.kernel.openError = EACCES;
    m.kernel.group = "root";
    m.kernel.mode = 0600;
    const PortBackends ports("auto", m.kernel);
    EXPECT_EQ(ports.listing(),
              "Printer ports of the kernel (" + m.at("parport") +
                  "):\n"
                  "  /dev/parport0  0xD010  PCSPP,TRISTATE  held by ppdev1  you may not open it (group "
                  "root, mode 0600)\n"
                  "Parallel-port hardware without a driver (" +
                  m.at("sys") + "/bus/pnp, " + m.at("sys") +
                  "/bus/pci):\n"
                  "  PNP0400  pnp 00:05 at 0x378-0x37F  (sudo modprobe parport_pc ppdev)\n"
                  "LPT 1: /dev/parport0 (0xD010)\n"
                  "LPT 2: no port\n");
}

// Devices named by --port: the LPT lines say what is wrong with each.
TEST(PortBackends, ListingSaysWhatIsWrongWithANamedDevice)
{
    struct Case {
        const char* what;
        int mode; // of every node; -1: none there
        std::map<std::string, int> majors;
        int openError;
        const char* lpts; // the listing's last two lines
        // clang-format off
    } const cases[] = {
        {"both missing", -1, {}, 0,
         "LPT 1: /dev/parport0 (0xD010)  no such device node\nLPT 2: /dev/parport1  no such device node\n"},
        {"a plain file", 0644, {}, 0,
         "LPT 1: /dev/parport0 (0xD010)  not a device node\nLPT 2: /dev/parport1  not a device node\n"},
        {"another device", 0666, {{"/dev/parport0", 99}, {"/dev/parport1", 1}}, 0,
         "LPT 1: /dev/parport0 (0xD010)\nLPT 2: /dev/parport1  not a ppdev device (major 1, ppdev's is 99)\n"},
        {"no permission", 0660, {{"/dev/parport0", 99}, {"/dev/parport1", 99}}, EACCES,
         "LPT 1: /dev/parport0 (0xD010)  you may not open it (group lp, mode 0660)\n"
         "LPT 2: /dev/parport1  you may not open it (group lp, mode 0660)\n"},
    };
    // clang-format on
    for (const auto& c : cases) {
        FakeMachine m;
        m.port("parport0", 0xD010);
        m.kernel.mode = c.mode;
        m.kernel.majors = c.majors;
        m.kernel.openError = c.openError;
        const std::string listing = PortBackends("/dev/parport0,/dev/parport1", m.kernel).listing();
        EXPECT_EQ(listing.substr(listing.find("LPT 1:")), c.lpts) << c.what;
    }
}

} // namespace
} // namespace eprom::test
