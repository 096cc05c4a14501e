#include "link/SimulatedEmulator.h"
#include "ui/ProgramWindows.h"

#include <QApplication>

#include <cstdio>
#include <map>
#include <memory>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);

    // The printer port back-ends. No real port is driven yet: each port pair
    // the user chooses gets a simulated emulator of its own, which decodes
    // the handshake into its memory just as the hardware would.
    std::map<std::uint16_t, std::unique_ptr<eprom::SimulatedEmulator>> emulators;
    auto ports = [&emulators](std::uint16_t dataPort) -> eprom::PortOutput& {
        std::unique_ptr<eprom::SimulatedEmulator>& emulator = emulators[dataPort];
        if (!emulator) {
            std::fprintf(stderr, "eprom-emulator: no printer port driver yet; port 0x%X drives a simulated emulator\n",
                         static_cast<unsigned>(dataPort));
            emulator = std::make_unique<eprom::SimulatedEmulator>(dataPort);
        }
        return *emulator;
    };

    ProgramWindows windows(ports);
    windows.show();
    return QApplication::exec();
}
