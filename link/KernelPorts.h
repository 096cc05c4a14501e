#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace eprom {

class PortSystem;

// A parallel port as the kernel's parport driver lists it.
struct KernelPort {
    std::string name;   // "parport0": also the name of its ppdev device node
    std::uint32_t base; // I/O base address: the data register
    std::string modes;  // "PCSPP,TRISTATE,EPP", as parportN/modes has it; may be empty
    // The device that holds the port now, from parportN/devices/active:
    // "none" when it is free, empty when the record cannot be read.
    std::string holder;
};

// Every port under `root` (normally /proc/sys/dev/parport), in port number
// order. The kernel writes each port's base address into parportN/base-addr
// as decimal numbers ("888\t1912": the base, then the ECP base). A port whose
// record cannot be read or parsed is left out, and so is everything when the
// folder itself cannot be read (no parport driver loaded).
std::vector<KernelPort> kernelPorts(const std::string& root);

// The kernel's port whose base is `base`, if it has one. The number N of
// parportN says nothing about the address (a PCIe card may be parport0 and
// the motherboard's LPT1 parport1), so only the kernel's record decides.
std::optional<KernelPort> kernelPortAt(std::uint32_t base, const std::string& root);

// What holds port `name` ("parport0") now, from its devices/active record
// under `root`: "none" when it is free, empty when that cannot be read.
std::string portHolder(const std::string& root, const std::string& name);

// Parallel-port hardware as sysfs shows it, with or without a driver: an ACPI
// device with id PNP0400 or PNP0401 (/sys/bus/pnp/devices/*/id), or a PCI
// device of class 0x0701xx (/sys/bus/pci/devices/*/class), which is what the
// PCIe, PCI and ExpressCard cards are.
struct PortHardware {
    std::string device;                                      // "pnp 00:05" or "pci 0000:03:00.0"
    std::string kind;                                        // "PNP0400", or "PCI class 0x070102"
    std::vector<std::pair<std::uint32_t, std::uint32_t>> io; // its I/O ranges, first to last address
    // A driver is bound to it, or a port of the kernel's lies in its I/O
    // ranges (parport_pc given io= drives a port without binding to it).
    bool driven = false;
};

// The printer ports of this machine, and which of them LPT 1 and LPT 2 are.
// The rule, the same for every front end:
//  1. LPT n is the kernel's port at its legacy address (0x378 for LPT 1,
//     0x278 for LPT 2) where there is one.
//  2. Otherwise the kernel's ports at no legacy address fill LPT 1 and then
//     LPT 2, in the kernel's order. A PCIe card alone is LPT 1; a
//     motherboard port at 0x378 plus a card makes the card LPT 2.
// The link keeps writing the pair's own register numbers (0x378/0x37A,
// 0x278/0x27A); only the device that carries them follows this rule.
struct PortSurvey {
    std::vector<KernelPort> ports;
    std::vector<PortHardware> hardware;
    std::array<std::optional<KernelPort>, 2> lpt; // LPT 1, LPT 2

    // Hardware whose driver is not loaded: the user can do something about
    // it (sudo modprobe parport_pc ppdev).
    std::vector<PortHardware> undriven() const;
    // The kernel's port of LPT `lpt` (1 or 2), if any.
    const std::optional<KernelPort>& port(int lpt) const { return this->lpt[lpt == 2 ? 1 : 0]; }
};

// LPT 1 and LPT 2 of the kernel's ports `ports` (the rule above).
std::array<std::optional<KernelPort>, 2> assignLpts(const std::vector<KernelPort>& ports);

// Looks at the kernel's ports and at sysfs (system.parportRoot, system.sysRoot).
PortSurvey surveyPorts(const PortSystem& system);

// 1 for the data port 0x378, 2 for 0x278, 0 for any other.
int lptOfDataPort(std::uint32_t dataPort);

} // namespace eprom
