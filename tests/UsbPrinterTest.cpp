// USB printer adapters (usblp, major 180) can send a print job but cannot
// drive the emulator's control lines: naming one is refused, and the auto
// rule's fall-back says why it passed one by.
#include "link/PortBackends.h"
#include "link/SimulatedEmulator.h"
#include "support/FakeKernel.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace eprom::test {
namespace {

namespace fs = std::filesystem;

const std::string kWhy = "USB printer adapters only print: they cannot drive the emulator's control lines. A PCI, "
                         "PCIe or ExpressCard parallel port can; the kernel's ppdev driver serves it as /dev/parportN.";

TEST(UsbPrinter, NamedDevicesAreRefused)
{
    FakeKernel kernel;
    TempFile dev("", "keep");
    kernel.deviceRoot = dev.dir().string();
    kernel.majors = {{"/dev/parport0", 99}, {"/dev/ttyS0", 4}, {"/dev/usblp0", 180}, {"/dev/printers/0", 180}};
    struct Case {
        std::string choice;
        bool refused;
        // clang-format off
    } const cases[] = {
        {"/dev/usb/lp0", true},                        // by name, even where it is not there
        {kernel.deviceRoot + "/usb/lp1", true},        // under the system's device folder
        {"/dev/usblp0", true},                         // by major number
        {"/dev/printers/0", true},
        {"/dev/parport0", false},
        {"/dev/ttyS0", false},
        {"/dev/lp0", true},                            // the parport printer driver: refused for its own reason
        {"/dev/parport0,/dev/usb/lp0", true},          // either of two
        {"auto", false}, {"sim", false}, {"ppdev", false}, {"raw", false}, {"", false},
    };
    // clang-format on
    for (const auto& c : cases) {
        const std::optional<std::string> refusal = PortBackends::refusal(c.choice, kernel);
        EXPECT_EQ(refusal.has_value(), c.refused) << c.choice;
    }
    EXPECT_EQ(PortBackends::refusal("/dev/usb/lp0", kernel), "/dev/usb/lp0 is a USB printer adapter. " + kWhy);
    EXPECT_TRUE(kernel.calls.empty()); // nothing opened, nothing written
}

TEST(UsbPrinter, TheSystemTellsCharacterDevicesByMajorNumber)
{
    TempFile file("not a device");
    EXPECT_EQ(PortSystem::real().charDeviceMajor("/dev/null"), 1); // mem devices
    EXPECT_EQ(PortSystem::real().charDeviceMajor(file.path()), -1);
    EXPECT_EQ(PortSystem::real().charDeviceMajor("/nonexistent/usb/lp0"), -1);
}

TEST(UsbPrinter, TheAutoFallBackNamesThePluggedInAdapters)
{
    struct Case {
        const char* what;
        std::string choice;
        std::vector<std::string> usbNodes; // under <dev>/usb
        bool kernelPort;                   // LPT 1 listed by the kernel
        std::string note;                  // "<dev>" stands for the device folder
        // clang-format off
    } const cases[] = {
        {"two adapters, no kernel port", "auto", {"lp1", "lp0"}, false,
         "Not using <dev>/usb/lp0, <dev>/usb/lp1: " + kWhy},
        {"no adapter", "auto", {}, false, ""},
        {"other USB nodes only", "auto", {"hiddev0"}, false, ""},
        {"a kernel port: no fall-back", "auto", {"lp0"}, true, ""},
        {"sim is no fall-back", "sim", {"lp0"}, false, ""},
    };
    // clang-format on
    for (const auto& c : cases) {
        TempFile root("", "keep");
        const std::string dev = (root.dir() / "dev").string();
        const std::string parport = (root.dir() / "parport").string();
        fs::create_directories(dev);
        fs::create_directories(parport);
        if (!c.usbNodes.empty())
            fs::create_directories(dev + "/usb");
        for (const std::string& node : c.usbNodes)
            std::ofstream(dev + "/usb/" + node) << "";
        if (c.kernelPort) {
            fs::create_directories(parport + "/parport0");
            std::ofstream(parport + "/parport0/base-addr") << "888\t1912\n";
        }
        FakeKernel kernel;
        kernel.deviceRoot = dev;
        kernel.parportRoot = parport;
        PortBackends backends(c.choice, kernel);
        const PortRoute route = backends.route(0x378);
        std::string note = c.note;
        if (const std::size_t at = note.find("<dev>"); at != std::string::npos)
            note.replace(at, 5, dev);
        if (const std::size_t at = note.find("<dev>"); at != std::string::npos)
            note.replace(at, 5, dev);
        EXPECT_EQ(route.usbAdapterNote, note) << c.what;
        EXPECT_EQ(route.fellBack, c.choice == "auto" && !c.kernelPort) << c.what;
    }
}

} // namespace
} // namespace eprom::test
