#include "app/CommandLine.h"
#include "app/CtrlZ.h"
#include "app/DesktopArguments.h"
#include "app/DesktopDisplay.h"
#include "app/DesktopStop.h"
#include "link/PortBackends.h"
#include "link/PortSystem.h"
#include "ui/ProgramWindows.h"
#include "ui/emMain.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLineEdit>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <optional>

namespace {

// Without a display Qt would abort; one line says what to do instead.
// Where only one platform works, Qt is made to take it. False: no display.
bool displayReady()
{
    std::error_code linkError;
    const std::string programFolder = std::filesystem::read_symlink("/proc/self/exe", linkError).parent_path();
    const eprom::DisplayCheck display{
        std::getenv,
        [](const std::string& name) {
            xcb_connection_t* connection = xcb_connect(name.c_str(), nullptr);
            const bool connected = xcb_connection_has_error(connection) == 0;
            xcb_disconnect(connection);
            return connected;
        },
        [](const std::string& socket) { return eprom::compositorAnswers(socket); },
        [&] {
            return eprom::waylandPluginIn(eprom::platformPluginFolders(
                std::getenv, QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString(), programFolder));
        }};
    const eprom::DisplayChoice choice = eprom::chooseDisplay(display);
    if (choice.missing) {
        std::fprintf(stderr, "%s\n", choice.missing->c_str());
        return false;
    }
    // The one platform that works, where Qt would try another first.
    if (choice.platform != nullptr)
        ::setenv("QT_QPA_PLATFORM", choice.platform, 1);
    return true;
}

// Ctrl-Z in the terminal the program was started from: a load gives the
// emulator and the port back first (the trace shows the release).
void pauseOnCtrlZ(TMainForm& main, std::FILE* const& trace, std::optional<eprom::CtrlZ::Loading>& loading)
{
    main.setPause(
        eprom::CtrlZ::pauseFlag(),
        [&trace] {
            if (trace != nullptr)
                std::fflush(trace);
            eprom::CtrlZ::suspend();
        },
        [&loading](bool on) {
            if (on)
                loading.emplace();
            else
                loading.reset();
        });
}

// The command line's choices that the windows take at the start.
void startWith(TMainForm& main, const eprom::DesktopArguments& args)
{
    if (args.poll)
        main.setWatchPolling(true, *args.poll);
    if (args.watch)
        main.setReloadOnChange(true);
    if (args.fill)
        main.setFillUnused(true, *args.fill);
}

} // namespace

int main(int argc, char** argv)
{
    eprom::DesktopStop::catchEarly();
    eprom::guardStandardDescriptors();
    // Help, version and a bad option need no display: they come before Qt.
    eprom::DesktopArguments args;
    if (const std::optional<int> status =
            eprom::parseDesktopArguments(argc, argv, args, stdout, stderr, eprom::PortSystem::real()))
        return *status;
    if (!displayReady())
        return eprom::kExitFileError;

    // Qt sees only the program's name: its own options are not offered
    // (QT_QPA_PLATFORM and the like still choose what they choose).
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    // From here a signal ends the program through the event loop.
    std::optional<eprom::DesktopStop> stop;
    stop.emplace();

    // Each printer port pair drives the port that LPT 1 or LPT 2 is (the
    // same rule as eprom-load's), or a simulated emulator where the machine
    // has no printer port.
    eprom::PortBackends ports(args.port);
    ProgramWindows windows(ports);
    TMainForm& main = windows.MainForm();
    if (!args.image.empty()) {
        // The file field, by its object name.
        if (auto* field = main.findChild<QLineEdit*>(QStringLiteral("filebox")))
            field->setText(QString::fromLocal8Bit(args.image.c_str()));
    }
    std::FILE* trace = nullptr;
    if (!args.trace.empty() && (trace = eprom::openDesktopTrace(args.trace, stdout, stderr)) == nullptr)
        return eprom::kExitFileError;
    main.setTrace(trace);
    main.setStopFlag(stop->flag());
    std::optional<eprom::CtrlZ::Loading> loading;
    pauseOnCtrlZ(main, trace, loading);
    windows.show();
    startWith(main, args);
    // A signal at a box of the start (the image of --watch not found) ended
    // that box's loop: the main one is not started.
    const int status = eprom::DesktopStop::requested() ? eprom::DesktopStop::exitStatus(0) : QApplication::exec();
    stop.reset();
    main.setTrace(nullptr);
    return eprom::DesktopStop::exitStatus(
        eprom::closeDesktopTrace(trace, args.trace, status, main.traceError(), stdout, stderr));
}
