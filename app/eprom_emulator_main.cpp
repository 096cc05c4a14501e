#include "app/CommandLine.h"
#include "app/DesktopArguments.h"
#include "app/DesktopDisplay.h"
#include "app/DesktopStop.h"
#include "link/PortBackends.h"
#include "link/PortSystem.h"
#include "ui/ProgramWindows.h"

#include <QApplication>
#include <QLineEdit>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    eprom::guardStandardDescriptors();
    // Help, version and a bad option need no display: they come before Qt.
    eprom::DesktopArguments args;
    if (const std::optional<int> status =
            eprom::parseDesktopArguments(argc, argv, args, stdout, stderr, eprom::PortSystem::real()))
        return *status;

    // Without a display Qt would abort; one line says what to do instead.
    const eprom::DisplayCheck display{std::getenv, [](const std::string& name) {
                                          xcb_connection_t* connection = xcb_connect(name.c_str(), nullptr);
                                          const bool connected = xcb_connection_has_error(connection) == 0;
                                          xcb_disconnect(connection);
                                          return connected;
                                      },
                                      eprom::socketListening};
    if (const std::optional<std::string> missing = eprom::missingDisplay(display)) {
        std::fprintf(stderr, "%s\n", missing->c_str());
        return eprom::kExitFileError;
    }

    // Qt sees only the program's name: its own options are not offered
    // (QT_QPA_PLATFORM and the like still choose what they choose).
    int qtArgc = 1;
    QApplication app(qtArgc, argv);

    // Each printer port pair drives the port that LPT 1 or LPT 2 is (the
    // same rule as eprom-load's), or a simulated emulator where the machine
    // has no printer port.
    eprom::PortBackends ports(args.port);
    ProgramWindows windows(ports);
    if (!args.image.empty()) {
        // The file field, by its object name.
        if (auto* field = windows.MainForm().findChild<QLineEdit*>(QStringLiteral("filebox")))
            field->setText(QString::fromLocal8Bit(args.image.c_str()));
    }
    std::FILE* trace = nullptr;
    if (!args.trace.empty() && (trace = eprom::openDesktopTrace(args.trace, stdout, stderr)) == nullptr)
        return eprom::kExitFileError;
    windows.MainForm().setTrace(trace);
    const eprom::DesktopStop stop;
    windows.MainForm().setStopFlag(stop.flag());
    windows.show();
    if (args.poll)
        windows.MainForm().setWatchPolling(true, *args.poll);
    if (args.watch)
        windows.MainForm().setReloadOnChange(true);
    if (args.fill)
        windows.MainForm().setFillUnused(true, *args.fill);
    const int status = QApplication::exec();
    windows.MainForm().setTrace(nullptr);
    return eprom::closeDesktopTrace(trace, args.trace, status, windows.MainForm().traceError(), stdout, stderr);
}
