#include "link/PortBackends.h"

#include "link/KernelPorts.h"
#include "link/LinkState.h"
#include "link/MissingPort.h"
#include "link/PpdevPort.h"
#include "link/RawIoPort.h"
#include "link/SimulatedEmulator.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <utility>
#include <vector>

namespace eprom {

namespace {

// What drives one pair: the kind of back-end, and the device or the reason
// there is none.
struct Target {
    enum class Kind { Simulated, Ppdev, RawIo, Missing } kind = Kind::Simulated;
    std::string detail; // the device for Ppdev, the reason for Missing
    bool fellBack = false;
};
using Kind = Target::Kind;

// The back-end kept under `key`, made on first use and kept from then on: a
// device stays open, and a simulated emulator keeps its memory, between runs.
template <class Port, class Map, class Key, class... Args>
Port* keptFor(Map& map, const Key& key, Args&&... args)
{
    auto& port = map[key];
    if (!port)
        port = std::make_unique<Port>(std::forward<Args>(args)...);
    return port.get();
}

std::optional<std::string> kernelDevice(const PortSystem& system, std::uint16_t dataPort)
{
    if (const std::optional<KernelPort> port = kernelPortAt(dataPort, system.parportRoot))
        return system.deviceRoot + "/" + port->name;
    return std::nullopt;
}

Target automatic(const PortSystem& system, std::uint16_t dataPort)
{
    if (std::optional<std::string> device = kernelDevice(system, dataPort))
        return {Kind::Ppdev, std::move(*device), false};
    return {Kind::Simulated, std::string(), true};
}

Target simulated(const PortSystem&, std::uint16_t)
{
    return {Kind::Simulated, std::string(), false};
}

Target ppdev(const PortSystem& system, std::uint16_t dataPort)
{
    if (std::optional<std::string> device = kernelDevice(system, dataPort))
        return {Kind::Ppdev, std::move(*device), false};
    return {Kind::Missing,
            "The kernel has no printer port at " + portText(dataPort) + " (" + system.parportRoot +
                " lists none there). Load parport_pc, or name the device, e.g. --port " + system.deviceRoot +
                "/parport1.",
            false};
}

Target rawIo(const PortSystem&, std::uint16_t)
{
    return {Kind::RawIo, std::string(), false};
}

// The back-end table: a choice's name, what it does, and the rule that
// decides what drives a pair.
struct Backend {
    std::string_view name;
    std::string_view description;
    Target (*resolve)(const PortSystem&, std::uint16_t dataPort);
};

constexpr Backend kBackends[] = {
    {"auto", "the kernel's ppdev port at the pair's address, else the simulated emulator", automatic},
    {"sim", "the simulated emulator", simulated},
    {"ppdev", "the kernel's ppdev port at the pair's address (/dev/parportN)", ppdev},
    {"raw", "direct port I/O on x86 (needs CAP_SYS_RAWIO; refused under lockdown)", rawIo},
};

const Backend* findBackend(std::string_view name)
{
    for (const Backend& backend : kBackends)
        if (backend.name == name)
            return &backend;
    return nullptr;
}

Target resolve(const std::string& choice, const PortSystem& system, std::uint16_t dataPort)
{
    if (const Backend* backend = findBackend(choice))
        return backend->resolve(system, dataPort);
    return {Kind::Ppdev, choice, false};
}

std::string describe(const Target& target, std::uint16_t dataPort)
{
    switch (target.kind) {
    case Kind::Simulated: return "simulated";
    case Kind::Ppdev: return target.detail;
    case Kind::RawIo: return "raw I/O at " + portText(dataPort);
    case Kind::Missing: return "no port";
    }
    return {};
}

// USB printer-class devices: the kernel's usblp driver, major 180, nodes
// /dev/usb/lpN. A USB-to-parallel printer cable enumerates as one of these; it
// sends a print job's bytes with the strobe handshake done in its own chip
// and gives the host no control over strobe, auto-feed, initialise or
// select-in, which the emulator's address latches need.
constexpr int kUsbPrinterMajor = 180;

const char* const kUsbAdapterWhy =
    "USB printer adapters only print: they cannot drive the emulator's control lines. A PCI, PCIe or "
    "ExpressCard parallel port can; the kernel's ppdev driver serves it as /dev/parportN.";

bool isUsbPrinter(std::string_view path, const PortSystem& system)
{
    for (const std::string& folder : {system.deviceRoot + "/usb/lp", std::string("/dev/usb/lp")})
        if (path.substr(0, folder.size()) == folder)
            return true;
    return system.charDeviceMajor(std::string(path)) == kUsbPrinterMajor;
}

// The USB printer devices present ("/dev/usb/lp0, /dev/usb/lp1"), or empty.
std::string usbPrinters(const PortSystem& system)
{
    std::vector<std::string> found;
    std::error_code error;
    const std::string folder = system.deviceRoot + "/usb";
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.size() > 2 && name.compare(0, 2, "lp") == 0)
            found.push_back(folder + "/" + name);
    }
    std::sort(found.begin(), found.end());
    std::string list;
    for (const std::string& device : found)
        list += (list.empty() ? "" : ", ") + device;
    return list;
}

} // namespace

std::optional<std::string> PortBackends::refusal(std::string_view choice, const PortSystem& system)
{
    if (choice.empty() || choice.front() != '/' || !isUsbPrinter(choice, system))
        return std::nullopt;
    return std::string(choice) + " is a USB printer adapter. " + kUsbAdapterWhy;
}

PortBackends::PortBackends(std::string choice, PortSystem& system) : choice_(std::move(choice)), system_(system)
{
}

PortBackends::~PortBackends() = default;

bool PortBackends::isChoice(std::string_view text)
{
    return findBackend(text) != nullptr || (text.size() > 1 && text.front() == '/');
}

std::string PortBackends::choicesHelp()
{
    std::string help;
    for (const Backend& backend : kBackends)
        help += std::string(backend.name) + ": " + std::string(backend.description) + "\n";
    help += "/dev/parportN: that ppdev device, whatever its address";
    return help;
}

std::string PortBackends::target(std::uint16_t dataPort) const
{
    return describe(resolve(choice_, system_, dataPort), dataPort);
}

std::string PortBackends::label(int lpt) const
{
    const std::int32_t dataPort = lpt == 2 ? kLpt2Data : kLpt1Data;
    return "LPT " + std::to_string(lpt) + ": " + target(static_cast<std::uint16_t>(dataPort));
}

PortRoute PortBackends::route(std::uint16_t dataPort)
{
    Target resolved = resolve(choice_, system_, dataPort);
    PortRoute route;
    route.target = describe(resolved, dataPort);
    route.fellBack = resolved.fellBack;
    if (route.fellBack) {
        if (const std::string adapters = usbPrinters(system_); !adapters.empty())
            route.usbAdapterNote = "Not using " + adapters + ": " + kUsbAdapterWhy;
    }
    // A port that the system hands out is claimed around each run.
    const auto reserved = [&route](auto* port) {
        route.output = port;
        route.reservation = port;
    };
    switch (resolved.kind) {
    case Kind::Simulated:
        route.simulated = keptFor<SimulatedEmulator>(simulated_, dataPort, dataPort);
        route.output = route.simulated;
        break;
    case Kind::Ppdev:
        reserved(keptFor<PpdevPort>(ppdev_, std::pair(resolved.detail, dataPort), system_, resolved.detail, dataPort));
        break;
    case Kind::RawIo: reserved(keptFor<RawIoPort>(raw_, dataPort, system_, dataPort)); break;
    case Kind::Missing: reserved(keptFor<MissingPort>(missing_, dataPort, std::move(resolved.detail))); break;
    }
    return route;
}

} // namespace eprom
