/*
 * Builds a picture of the machine's parallel ports from small text records under the parport and
 * sysfs folders, and decides which ports serve as LPT 1 and LPT 2. A survey lists the kernel's
 * ports, then the hardware, marks hardware whose I/O ranges contain a kernel port as driven, and
 * last assigns the LPTs from that same port list. A missing or malformed record becomes an empty
 * string, an empty list or no value, so one bad entry does not hide the others. Nothing is cached:
 * each call reads the records again.
 */
#include "link/KernelPorts.h"

#include "link/LinkState.h"
#include "link/PortSystem.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace eprom {

namespace {

namespace fs = std::filesystem;

// The N of "parportN", or nothing for the other entries ("default").
std::optional<unsigned> portNumber(const std::string& name)
{
    constexpr std::string_view prefix = "parport";
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;
    unsigned number = 0;
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        // The bound is tested before the multiplication, so the number cannot overflow: 1000 may
        // still take a last digit, which makes 10009 the largest result, while "parport10010" is
        // rejected at its final 0.
        if (name[i] < '0' || name[i] > '9' || number > 1000)
            return std::nullopt;
        number = number * 10 + static_cast<unsigned>(name[i] - '0');
    }
    return number;
}

std::optional<std::uint32_t> readBase(const fs::path& file)
{
    std::ifstream in(file);
    unsigned long base = 0;
    // Extraction stops at the first character that is not a digit, so "888\t1912" yields 888 and
    // the second number is never read. A file that did not open fails here too.
    if (!(in >> base) || base > 0xFFFFFFFFul)
        return std::nullopt;
    return static_cast<std::uint32_t>(base);
}

std::string firstLine(const fs::path& file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    // Trailing blanks must go because callers compare the text exactly, such as a holder with
    // "none" or a PCI class by its length.
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.pop_back();
    return line;
}

bool isLegacy(std::uint32_t base)
{
    return base == static_cast<std::uint32_t>(kLpt1Data) || base == static_cast<std::uint32_t>(kLpt2Data);
}

std::vector<fs::path> entries(const fs::path& folder)
{
    std::vector<fs::path> found;
    std::error_code error;
    // A folder that cannot be opened gives an empty list; an error partway keeps the entries found
    // so far. Sorting afterwards makes the order repeatable, which directory iteration does not
    // promise.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        found.push_back(it->path());
    std::sort(found.begin(), found.end());
    return found;
}

bool hasDriver(const fs::path& device)
{
    std::error_code error;
    return fs::exists(device / "driver", error);
}

// A PnP device's "resources" record: "io 0x378-0x37f" lines among others.
std::vector<std::pair<std::uint32_t, std::uint32_t>> pnpRanges(const fs::path& file)
{
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        unsigned long first = 0, last = 0;
        if (std::sscanf(line.c_str(), "io 0x%lx-0x%lx", &first, &last) == 2 && first <= last && last <= 0xFFFFFFFFul)
            ranges.emplace_back(static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last));
    }
    return ranges;
}

// A PCI device's "resource" record: one line per region, "start end flags"
// in hex; flag 0x100 marks an I/O port region.
std::vector<std::pair<std::uint32_t, std::uint32_t>> pciRanges(const fs::path& file)
{
    constexpr unsigned long kIoRegion = 0x100;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        unsigned long first = 0, last = 0, flags = 0;
        if (std::sscanf(line.c_str(), "%lx %lx %lx", &first, &last, &flags) == 3 && (flags & kIoRegion) != 0 &&
            first <= last && last <= 0xFFFFFFFFul && last != 0)
            ranges.emplace_back(static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last));
    }
    return ranges;
}

std::vector<PortHardware> portHardware(const std::string& sysRoot)
{
    std::vector<PortHardware> found;
    for (const fs::path& device : entries(fs::path(sysRoot) / "bus/pnp/devices")) {
        // A device may carry several ids, one a line.
        std::ifstream ids(device / "id");
        for (std::string id; std::getline(ids, id);) {
            if (id == "PNP0400" || id == "PNP0401") {
                found.push_back(
                    {"pnp " + device.filename().string(), id, pnpRanges(device / "resources"), hasDriver(device)});
                // One matching id is enough; going on would list a device that carries both ids
                // twice.
                break;
            }
        }
    }
    for (const fs::path& device : entries(fs::path(sysRoot) / "bus/pci/devices")) {
        // "0x070102": class 07 (communication), subclass 01 (parallel).
        const std::string pciClass = firstLine(device / "class");
        // The last two digits, the programming interface, may be anything: "0x070102" and
        // "0x070103" both match.
        if (pciClass.size() == 8 && pciClass.compare(0, 6, "0x0701") == 0)
            found.push_back({"pci " + device.filename().string(), "PCI class " + pciClass,
                             pciRanges(device / "resource"), hasDriver(device)});
    }
    return found;
}

} // namespace

std::vector<KernelPort> kernelPorts(const std::string& root)
{
    std::vector<std::pair<unsigned, KernelPort>> found;
    std::error_code error;
    for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        const std::optional<unsigned> number = portNumber(name);
        if (!number)
            continue;
        // Only the base address is essential. Unreadable modes or holder records leave empty
        // strings and the port is still listed.
        if (const std::optional<std::uint32_t> base = readBase(it->path() / "base-addr"))
            found.push_back({*number, KernelPort{name, *base, firstLine(it->path() / "modes"),
                                                 firstLine(it->path() / "devices" / "active")}});
    }
    // Sorting by the parsed number puts parport2 before parport10, which sorting by name would
    // reverse.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<KernelPort> ports;
    for (auto& entry : found)
        ports.push_back(std::move(entry.second));
    return ports;
}

std::optional<KernelPort> kernelPortAt(std::uint32_t base, const std::string& root)
{
    for (KernelPort& port : kernelPorts(root))
        if (port.base == base)
            return std::move(port);
    return std::nullopt;
}

std::string portHolder(const std::string& root, const std::string& name)
{
    return firstLine(fs::path(root) / name / "devices" / "active");
}

std::array<std::optional<KernelPort>, 2> assignLpts(const std::vector<KernelPort>& ports)
{
    std::array<std::optional<KernelPort>, 2> lpt;
    const std::uint32_t legacy[2] = {static_cast<std::uint32_t>(kLpt1Data), static_cast<std::uint32_t>(kLpt2Data)};
    // Legacy addresses are settled first, so a lower-numbered card cannot take their slot. With
    // parport0 at 0x2000 and parport1 at 0x378, LPT 1 is parport1 and the card becomes LPT 2.
    for (int n = 0; n < 2; ++n)
        for (const KernelPort& port : ports)
            if (port.base == legacy[n] && !lpt[n])
                lpt[n] = port;
    // Shared by both slots and moved past each port handed out, so no port fills two LPTs.
    auto next = ports.begin();
    for (auto& slot : lpt) {
        if (slot)
            continue;
        // Ports at a legacy address are passed over even when a slot is empty: a lone port at
        // 0x278 is LPT 2 and leaves LPT 1 unset.
        next = std::find_if(next, ports.end(), [](const KernelPort& port) { return !isLegacy(port.base); });
        if (next == ports.end())
            break;
        slot = *next++;
    }
    return lpt;
}

std::vector<PortHardware> PortSurvey::undriven() const
{
    std::vector<PortHardware> out;
    for (const PortHardware& device : hardware)
        if (!device.driven)
            out.push_back(device);
    return out;
}

PortSurvey surveyPorts(const PortSystem& system)
{
    PortSurvey survey;
    survey.ports = kernelPorts(system.parportRoot);
    survey.hardware = portHardware(system.sysRoot);
    // Flags are only ever set here, so a device already found bound to a driver stays driven. Both
    // range ends count as inside.
    for (PortHardware& device : survey.hardware)
        for (const KernelPort& port : survey.ports)
            for (const auto& [first, last] : device.io)
                if (port.base >= first && port.base <= last)
                    device.driven = true;
    survey.lpt = assignLpts(survey.ports);
    return survey;
}

// Goes by the address alone: a card at 0x2000 gives 0 even when it has been assigned to LPT 1.
int lptOfDataPort(std::uint32_t dataPort)
{
    return dataPort == static_cast<std::uint32_t>(kLpt1Data)   ? 1
           : dataPort == static_cast<std::uint32_t>(kLpt2Data) ? 2
                                                               : 0;
}

} // namespace eprom
