#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace eprom {

// A parallel port as the kernel's parport driver lists it.
struct KernelPort {
    std::string name;   // "parport0": also the name of its ppdev device node
    std::uint32_t base; // I/O base address: the data register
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

} // namespace eprom
