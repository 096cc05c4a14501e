#pragma once

#include "link/PortOutput.h"
#include "link/PortReservation.h"
#include "link/PortSystem.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace eprom {

class MissingPort;
class PpdevPort;
class RawIoPort;
class SimulatedEmulator;

// Where the link's writes for one port pair go.
struct PortRoute {
    PortOutput* output = nullptr;
    // To be claimed around each load run (ImageLoader::setReservation); null
    // for the simulated emulator, which needs no claim.
    PortReservation* reservation = nullptr;
    // The simulated emulator's memory, when the writes go there.
    SimulatedEmulator* simulated = nullptr;
    // What drives the pair, for labels: "/dev/parport0 (0xD010)",
    // "simulated", "raw I/O at 0x378" or "no port".
    std::string target;
    // The `auto` rule found no printer port on this machine at all, and the
    // simulated emulator stands in.
    bool fellBack = false;
    // On a fall-back: the sentence that tells the user what was looked for.
    std::string notice;
    // On a fall-back while a USB printer adapter is plugged in: why that
    // adapter is not used, for the fall-back notice. Empty otherwise.
    std::string usbAdapterNote;
};

// The program's port back-ends, picked by one choice for both port pairs:
//   auto   the kernel's port that is the pair's LPT (see PortSurvey: the
//          port at the legacy address, else a card), through ppdev; the
//          simulated emulator only where the machine has no printer port
//          at all (the default)
//   sim    the simulated emulator
//   ppdev  as auto, but never the simulated emulator
//   raw    direct port I/O (x86, CAP_SYS_RAWIO), refused where nothing
//          answers at the pair's address
//   a device path such as /dev/parport1: that ppdev device for both pairs,
//          whatever its address; two, comma-separated, are LPT 1's and
//          LPT 2's (/dev/parport0,/dev/parport1)
// A pair whose LPT the machine cannot serve gets a port that fails its
// claim with the reason (the kernel's ports and their addresses, or the
// command that loads a missing driver).
// The rule is applied afresh at every route() and target() (ports come and go
// with modules), but every back-end object, once made, lives as long as this
// object: a ppdev device stays open, and a simulated emulator keeps its
// memory, from one run to the next.
class PortBackends {
public:
    explicit PortBackends(std::string choice = "auto", PortSystem& system = PortSystem::real());
    ~PortBackends();
    PortBackends(const PortBackends&) = delete;
    PortBackends& operator=(const PortBackends&) = delete;

    // A back-end name of the table, or one or two device paths (any name
    // with a slash: /dev/parport1, ./pp0).
    static bool isChoice(std::string_view text);
    // The devices a choice names: none for a back-end name.
    static std::vector<std::string> devices(std::string_view choice);
    // Why `choice` cannot drive an emulator, or nothing when it may: a USB
    // printer-class device (/dev/usb/lpN, or any character device of major
    // 180) only prints; its adapter has no way to set the control lines the
    // handshake pulses. Nor does the parport printer driver's /dev/lpN,
    // whose port has a ppdev device of its own. To be checked before
    // anything is written.
    static std::optional<std::string> refusal(std::string_view choice, const PortSystem& system);
    // One line per choice, for --help.
    static std::string choicesHelp();

    // The back-end for the pair whose data register is at dataPort.
    PortRoute route(std::uint16_t dataPort);
    // What route() would drive, without opening or making anything.
    std::string target(std::uint16_t dataPort) const;
    // For the setup dialog: "LPT 1: /dev/parport0 (0xD010)", "LPT 2: simulated".
    std::string label(int lpt) const;
    // The machine's printer ports for --list-ports: each kernel port with
    // its device, address, modes, holder and whether this user may open it;
    // parallel-port hardware without a driver; what LPT 1 and LPT 2 are.
    std::string listing() const;

    const std::string& choice() const { return choice_; }

private:
    std::string choice_;
    PortSystem& system_;
    std::map<std::uint16_t, std::unique_ptr<SimulatedEmulator>> simulated_;
    std::map<std::pair<std::string, std::uint16_t>, std::unique_ptr<PpdevPort>> ppdev_;
    std::map<std::uint16_t, std::unique_ptr<RawIoPort>> raw_;
    std::map<std::uint16_t, std::unique_ptr<MissingPort>> missing_;
};

} // namespace eprom
