#pragma once

#include "support/FakeKernel.h"
#include "support/TestSupport.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace eprom::test {

// The files through which a machine shows its printer ports, laid out in a
// scratch folder, and a FakeKernel that looks there:
//   parport/parportN/{base-addr,modes,devices/active}  (/proc/sys/dev/parport)
//   sys/bus/pnp/devices/ID/{id,resources,driver}         (ACPI devices)
//   sys/bus/pci/devices/ID/{class,resource,driver}       (PCI devices)
//   ioports                                              (/proc/ioports)
//   dev/                                                 (device nodes)
struct FakeMachine {
    TempFile root{"", "keep"};
    FakeKernel kernel;

    FakeMachine()
    {
        namespace fs = std::filesystem;
        fs::create_directories(at("parport/default"));
        fs::create_directories(at("sys/bus/pnp/devices"));
        fs::create_directories(at("sys/bus/pci/devices"));
        fs::create_directories(at("dev"));
        kernel.parportRoot = at("parport");
        kernel.sysRoot = at("sys");
        kernel.ioportsFile = at("ioports");
    }

    std::string at(const std::string& path) const { return (root.dir() / path).string(); }
    void write(const std::string& path, const std::string& text) const
    {
        std::filesystem::create_directories(std::filesystem::path(at(path)).parent_path());
        std::ofstream(at(path)) << text;
    }

    // A kernel port: parportN at `base`, free unless `holder` is given.
    void port(const std::string& name, unsigned base, const std::string& holder = "none") const
    {
        write("parport/" + name + "/base-addr", std::to_string(base) + "\t-1\n");
        write("parport/" + name + "/modes", "PCSPP,TRISTATE\n");
        write("parport/" + name + "/devices/active", holder + "\n");
    }
    // An ACPI printer port device (PNP0400 or PNP0401) with one I/O range.
    void pnp(const std::string& id, const std::string& pnpId, const std::string& range, bool driver) const
    {
        write("sys/bus/pnp/devices/" + id + "/id", pnpId + "\n");
        write("sys/bus/pnp/devices/" + id + "/resources", "state = active\nio " + range + "\n");
        if (driver)
            std::filesystem::create_directories(at("sys/bus/pnp/devices/" + id + "/driver"));
    }
    // A PCI device of class `pciClass` ("0x070002") with one I/O region.
    void pci(const std::string& id, const std::string& pciClass, unsigned first, unsigned last, bool driver) const
    {
        char region[128];
        std::snprintf(region, sizeof region, "0x%016x 0x%016x 0x%016x\n", first, last, 0x40101u);
        write("sys/bus/pci/devices/" + id + "/class", pciClass + "\n");
        write("sys/bus/pci/devices/" + id + "/resource",
              std::string("0x0000000000000000 0x0000000000000000 0x0000000000000000\n") + region);
        if (driver)
            std::filesystem::create_directories(at("sys/bus/pci/devices/" + id + "/driver"));
    }
};

} // namespace eprom::test
