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
#include <fstream>
#include <utility>
#include <vector>

namespace eprom {

namespace {

// What drives one pair: the kind of back-end, and the device or the reason
// there is none.
struct Target {
    enum class Kind { Simulated, Ppdev, RawIo, Missing } kind = Kind::Simulated;
    std::string detail;        // the device for Ppdev, the reason for Missing
    std::uint32_t address = 0; // the device's port address, 0 where unknown
    bool fellBack = false;
    std::string notice; // on a fall-back: what was looked for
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

std::string deviceOf(const PortSystem& system, const KernelPort& port)
{
    return system.deviceRoot + "/" + port.name;
}

std::string lptText(std::uint16_t dataPort)
{
    const int lpt = lptOfDataPort(dataPort);
    return lpt != 0 ? "LPT " + std::to_string(lpt) : "the port at " + portText(dataPort);
}

// "/dev/parport0 (0x378, LPT 1), /dev/parport1 (0x2000)".
std::string portList(const PortSystem& system, const PortSurvey& survey)
{
    std::string list;
    for (const KernelPort& port : survey.ports) {
        std::string item = deviceOf(system, port) + " (" + portText(port.base);
        for (int lpt = 1; lpt <= 2; ++lpt)
            if (survey.port(lpt) && survey.port(lpt)->name == port.name)
                item += ", LPT " + std::to_string(lpt);
        list += (list.empty() ? "" : ", ") + item + ")";
    }
    return list;
}

std::string rangesText(const PortHardware& device)
{
    std::string text;
    for (const auto& [first, last] : device.io)
        text += (text.empty() ? " at " : ", ") + portText(first) + "-" + portText(last);
    return text;
}

// "PNP0400 (pnp 00:05 at 0x378-0x37F)", one per device.
std::string hardwareList(const std::vector<PortHardware>& devices)
{
    std::string list;
    for (const PortHardware& device : devices)
        list += (list.empty() ? "" : ", ") + device.kind + " (" + device.device + rangesText(device) + ")";
    return list;
}

// Where the survey holds no port for the pair's LPT.
Target noKernelPort(const PortSystem& system, const PortSurvey& survey, std::uint16_t dataPort, bool mayFallBack)
{
    if (const std::vector<PortHardware> undriven = survey.undriven(); !undriven.empty())
        return {Kind::Missing,
                "No printer port for " + lptText(dataPort) +
                    ": this machine has parallel-port hardware whose driver is not loaded (" + hardwareList(undriven) +
                    "). Load the drivers with: sudo modprobe parport_pc ppdev",
                0,
                false,
                {}};
    if (!survey.ports.empty())
        return {Kind::Missing,
                "No printer port for " + lptText(dataPort) + ": the kernel's printer ports are " +
                    portList(system, survey) + ". Choose the LPT that one is, or name the device, e.g. --port " +
                    deviceOf(system, survey.ports.front()) + ".",
                0,
                false,
                {}};
    const std::string lookedFor = "none in " + system.parportRoot + ", and no parallel-port hardware in " +
                                  system.sysRoot + "/bus/pnp or " + system.sysRoot + "/bus/pci";
    if (mayFallBack)
        return {Kind::Simulated,
                {},
                0,
                true,
                "no printer port on this machine (" + lookedFor + "); " + lptText(dataPort) +
                    " uses the simulated emulator"};
    return {Kind::Missing,
            "No printer port for " + lptText(dataPort) + ": " + lookedFor +
                ". A port whose driver is not loaded needs: sudo modprobe parport_pc ppdev; any other device can be "
                "named, e.g. --port " +
                system.deviceRoot + "/parport0.",
            0,
            false,
            {}};
}

Target kernelRoute(const PortSystem& system, std::uint16_t dataPort, bool mayFallBack)
{
    const PortSurvey survey = surveyPorts(system);
    const int lpt = lptOfDataPort(dataPort);
    if (lpt != 0 && survey.port(lpt))
        return {Kind::Ppdev, deviceOf(system, *survey.port(lpt)), survey.port(lpt)->base, false, {}};
    // A pair at another address (none today) only ever has its own port.
    for (const KernelPort& port : survey.ports)
        if (port.base == dataPort)
            return {Kind::Ppdev, deviceOf(system, port), port.base, false, {}};
    return noKernelPort(system, survey, dataPort, mayFallBack);
}

Target automatic(const PortSystem& system, std::uint16_t dataPort)
{
    return kernelRoute(system, dataPort, true);
}

Target simulated(const PortSystem&, std::uint16_t)
{
    return {Kind::Simulated, {}, 0, false, {}};
}

Target ppdev(const PortSystem& system, std::uint16_t dataPort)
{
    return kernelRoute(system, dataPort, false);
}

// Whether a device has claimed `port` in the kernel's list of I/O ranges
// (/proc/ioports: "  0378-037a : parport0", nested under the bus windows
// that contain it). Only the innermost entries count: a bus window covers
// every address. Nothing when that cannot be told: the file is missing, or
// shows every range as 0000-0000, as it does to users without privileges.
std::optional<bool> ioPortClaimed(const std::string& file, std::uint32_t port)
{
    std::ifstream in(file);
    if (!in)
        return std::nullopt;
    struct Entry {
        std::size_t depth;
        unsigned long first, last;
    };
    std::vector<Entry> all;
    bool anyAddress = false;
    for (std::string line; std::getline(in, line);) {
        const std::size_t depth = line.find_first_not_of(' ');
        unsigned long first = 0, last = 0;
        if (depth == std::string::npos || std::sscanf(line.c_str() + depth, "%lx-%lx", &first, &last) != 2)
            continue;
        anyAddress = anyAddress || last != 0;
        all.push_back({depth, first, last});
    }
    if (!anyAddress)
        return std::nullopt;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const bool innermost = i + 1 == all.size() || all[i + 1].depth <= all[i].depth;
        if (innermost && port >= all[i].first && port <= all[i].last)
            return true;
    }
    return false;
}

Target rawIo(const PortSystem& system, std::uint16_t dataPort)
{
    // Writes to an address where nothing answers would go nowhere, and the
    // run would still look like a load. Refused where the kernel has ports
    // elsewhere and nothing holds this address; with no kernel port at all
    // (no parport driver) the address is taken on trust, as raw I/O is for.
    const PortSurvey survey = surveyPorts(system);
    const bool kernelHere = std::any_of(survey.ports.begin(), survey.ports.end(),
                                        [&](const KernelPort& port) { return port.base == dataPort; });
    if (!survey.ports.empty() && !kernelHere && ioPortClaimed(system.ioportsFile, dataPort) == false)
        return {Kind::Missing,
                "Nothing answers at " + portText(dataPort) + ": " + system.ioportsFile +
                    " lists no device there, and the kernel's printer ports are " + portList(system, survey) +
                    ". Use --port auto, which finds them.",
                0,
                false,
                {}};
    return {Kind::RawIo, {}, 0, false, {}};
}

// The back-end table: a choice's name, what it does, and the rule that
// decides what drives a pair.
struct Backend {
    std::string_view name;
    std::string_view description;
    Target (*resolve)(const PortSystem&, std::uint16_t dataPort);
};

constexpr Backend kBackends[] = {
    {"auto",
     "the kernel's port of the LPT through ppdev: the one at its legacy address, else a card's; the simulated "
     "emulator only where the machine has no printer port",
     automatic},
    {"sim", "the simulated emulator", simulated},
    {"ppdev", "as auto, but never the simulated emulator", ppdev},
    {"raw", "direct port I/O on x86 (needs CAP_SYS_RAWIO; refused under lockdown)", rawIo},
};

const Backend* findBackend(std::string_view name)
{
    for (const Backend& backend : kBackends)
        if (backend.name == name)
            return &backend;
    return nullptr;
}

std::vector<std::string> splitDevices(std::string_view choice)
{
    std::vector<std::string> devices;
    for (;;) {
        const std::size_t comma = choice.find(',');
        devices.emplace_back(choice.substr(0, comma));
        if (comma == std::string_view::npos)
            return devices;
        choice.remove_prefix(comma + 1);
    }
}

Target resolve(const std::string& choice, const PortSystem& system, std::uint16_t dataPort)
{
    if (const Backend* backend = findBackend(choice))
        return backend->resolve(system, dataPort);
    const std::vector<std::string> devices = splitDevices(choice);
    const std::string& device = devices.size() == 2 && dataPort == kLpt2Data ? devices[1] : devices[0];
    std::uint32_t address = 0;
    for (const KernelPort& port : kernelPorts(system.parportRoot))
        if (deviceOf(system, port) == device)
            address = port.base;
    return {Kind::Ppdev, device, address, false, {}};
}

std::string describe(const Target& target, std::uint16_t dataPort)
{
    switch (target.kind) {
    case Kind::Simulated: return "simulated";
    case Kind::Ppdev: return target.detail + (target.address != 0 ? " (" + portText(target.address) + ")" : "");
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

// The printer driver's node /dev/lpN (major 6): the lp driver's own device
// for a port that also has a ppdev node. Returns its name ("lp0"), or
// nothing for any other path.
std::optional<std::string> printerDriverNode(std::string_view path, const PortSystem& system)
{
    constexpr int kLpMajor = 6;
    const std::size_t slash = path.rfind('/');
    const std::string_view folder = path.substr(0, slash == std::string_view::npos ? 0 : slash);
    const std::string_view name = path.substr(slash == std::string_view::npos ? 0 : slash + 1);
    const bool named = (folder == system.deviceRoot || folder == "/dev") && name.size() > 2 &&
                       name.compare(0, 2, "lp") == 0 &&
                       name.find_first_not_of("0123456789", 2) == std::string_view::npos;
    if (named || system.charDeviceMajor(std::string(path)) == kLpMajor)
        return std::string(name);
    return std::nullopt;
}

// The ppdev node of the port that the lp driver serves as `lpName`: the port
// whose devices folder lists it, else the port of the same number.
std::string ppdevNodeFor(const std::string& lpName, const PortSystem& system)
{
    const std::vector<KernelPort> ports = kernelPorts(system.parportRoot);
    for (const KernelPort& port : ports) {
        std::error_code error;
        if (std::filesystem::exists(system.parportRoot + "/" + port.name + "/devices/" + lpName, error))
            return deviceOf(system, port);
    }
    const std::string number = lpName.size() > 2 ? lpName.substr(2) : std::string();
    for (const KernelPort& port : ports)
        if (port.name == "parport" + number)
            return deviceOf(system, port);
    return system.deviceRoot + "/parportN";
}

// "you may open it", or why not: the node's group and mode.
std::string accessText(PortSystem& system, const std::string& device)
{
    if (system.mayOpen(device))
        return "you may open it";
    char octal[16];
    std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(system.deviceMode(device)));
    const std::string group = system.deviceGroup(device);
    return "you may not open it (group " + (group.empty() ? std::string("?") : group) + ", mode " + octal + ")";
}

// What is wrong with a device that --port names, for the listing's LPT
// lines ("  no such device node"); empty where nothing is.
std::string namedDeviceProblem(PortSystem& system, const std::string& device)
{
    constexpr int kPpdevMajor = 99;
    if (system.deviceMode(device) < 0)
        return "  no such device node";
    const int major = system.charDeviceMajor(device);
    if (major < 0)
        return "  not a device node";
    if (major != kPpdevMajor)
        return "  not a ppdev device (major " + std::to_string(major) + ", ppdev's is " + std::to_string(kPpdevMajor) +
               ")";
    if (!system.mayOpen(device))
        return "  " + accessText(system, device);
    return {};
}

} // namespace

std::optional<std::string> PortBackends::refusal(std::string_view choice, const PortSystem& system)
{
    if (findBackend(choice) != nullptr)
        return std::nullopt;
    for (const std::string& device : splitDevices(choice)) {
        if (isUsbPrinter(device, system))
            return device + " is a USB printer adapter. " + kUsbAdapterWhy;
        if (const std::optional<std::string> lp = printerDriverNode(device, system))
            return device +
                   " is the printer driver's device (lp), which can only print a job; the emulator needs "
                   "the port's ppdev device, " +
                   ppdevNodeFor(*lp, system) + ".";
    }
    return std::nullopt;
}

PortBackends::PortBackends(std::string choice, PortSystem& system) : choice_(std::move(choice)), system_(system)
{
}

PortBackends::~PortBackends() = default;

bool PortBackends::isChoice(std::string_view text)
{
    if (findBackend(text) != nullptr)
        return true;
    const std::vector<std::string> named = splitDevices(text);
    // A name with a slash is a path, relative ones (./pp0) too, as a shell
    // takes it; a bare word is a back-end's name mistyped.
    return named.size() <= 2 && std::all_of(named.begin(), named.end(), [](const std::string& device) {
               return device.size() > 1 && device.find('/') != std::string::npos;
           });
}

std::vector<std::string> PortBackends::devices(std::string_view choice)
{
    if (findBackend(choice) != nullptr)
        return {};
    return splitDevices(choice);
}

std::string PortBackends::choicesHelp()
{
    std::string help;
    for (const Backend& backend : kBackends)
        help += std::string(backend.name) + ": " + std::string(backend.description) + "\n";
    help += "/dev/parportN: that ppdev device, whatever its address; /dev/parportN,/dev/parportM: LPT 1's and "
            "LPT 2's";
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
    route.notice = std::move(resolved.notice);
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

std::string PortBackends::listing() const
{
    const PortSurvey survey = surveyPorts(system_);
    std::string text = "Printer ports of the kernel (" + system_.parportRoot + "):\n";
    if (survey.ports.empty())
        text += "  none\n";
    for (const KernelPort& port : survey.ports) {
        const std::string device = deviceOf(system_, port);
        std::string holder = port.holder.empty()     ? "holder unknown"
                             : port.holder == "none" ? "free"
                                                     : "held by " + port.holder;
        const std::string access =
            system_.deviceMode(device) < 0 ? "no device node (sudo modprobe ppdev)" : accessText(system_, device);
        text += "  " + device + "  " + portText(port.base) + "  " + (port.modes.empty() ? "modes ?" : port.modes) +
                "  " + holder + "  " + access + "\n";
    }
    const std::vector<PortHardware> undriven = survey.undriven();
    text +=
        "Parallel-port hardware without a driver (" + system_.sysRoot + "/bus/pnp, " + system_.sysRoot + "/bus/pci):\n";
    if (undriven.empty())
        text += "  none\n";
    for (const PortHardware& device : undriven)
        text += "  " + device.kind + "  " + device.device + rangesText(device) + "  (sudo modprobe parport_pc ppdev)\n";
    const std::vector<std::string> named = devices(choice_);
    for (int lpt = 1; lpt <= 2; ++lpt) {
        text += label(lpt);
        if (!named.empty())
            text += namedDeviceProblem(system_, named[lpt == 2 && named.size() == 2 ? 1 : 0]);
        text += "\n";
    }
    return text;
}

} // namespace eprom
