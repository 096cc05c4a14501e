#include "app/DesktopStop.h"
#include "link/PortBackends.h"
#include "ui/ProgramWindows.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);

    // Each printer port pair drives the kernel's ppdev device at its address
    // where there is one, otherwise a simulated emulator of its own.
    eprom::PortBackends ports("auto");
    ProgramWindows windows(ports);
    const eprom::DesktopStop stop;
    windows.MainForm().setStopFlag(stop.flag());
    windows.show();
    return QApplication::exec();
}
