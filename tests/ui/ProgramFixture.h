#pragma once

#include "Controls.h"
#include "link/PortBackends.h"
#include "link/SimulatedEmulator.h"
#include "ui/ProgramWindows.h"
#include "ui/emMain.h"
#include "ui/qmsetup.h"
#include "ui/support/StatusField.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <vector>

// The whole desktop program on the offscreen platform: the four windows as
// start-up makes them, a simulated emulator behind each printer port, and
// recorders in place of the message boxes and the open dialog.
struct ProgramFixture {
    eprom::PortBackends ports;
    ProgramWindows windows{ports};
    TMainForm& main = windows.MainForm();
    TFormsetup& setup = windows.Formsetup();
    // The main window's controls that most tests work.
    QLineEdit* const filebox = control<QLineEdit>(main, "filebox");
    QPushButton* const butsetup = control<QPushButton>(main, "butsetup");
    QPushButton* const butbrows = control<QPushButton>(main, "butbrows");
    QPushButton* const butemulat = control<QPushButton>(main, "butemulat");
    StatusField* const StatusBar1 = control<StatusField>(main, "StatusBar1");
    StatusField* const StatusBar2 = control<StatusField>(main, "StatusBar2");

    // Each box as "caption|text", and whether it was an error box.
    QStringList boxes;
    QStringList errorBoxes;
    // What each use of the open dialog started with, and the answers to give
    // (nothing: the user cancels).
    std::vector<OpenDialogRequest> dialogRequests;
    std::deque<std::optional<OpenDialogChoice>> dialogAnswers;

    ProgramFixture() : ProgramFixture("sim", eprom::PortSystem::real()) {}
    // The program with another port choice, on the machine `system` shows.
    ProgramFixture(const std::string& choice, eprom::PortSystem& system) : ports(choice, system)
    {
        main.setMessageBoxSeam([this](QWidget*, MessageKind kind, const QString& caption, const QString& text) {
            (kind == MessageKind::Error ? errorBoxes : boxes) << caption + '|' + text;
        });
        main.setOpenDialogSeam([this](QWidget*, const OpenDialogRequest& request) {
            dialogRequests.push_back(request);
            std::optional<OpenDialogChoice> answer;
            if (!dialogAnswers.empty()) {
                answer = dialogAnswers.front();
                dialogAnswers.pop_front();
            }
            return answer;
        });
    }

    eprom::SimulatedEmulator& emulator(std::uint16_t dataPort) { return *ports.route(dataPort).simulated; }

    // Starts the program as the message loop does: the main window shows and
    // becomes active.
    bool start()
    {
        windows.show();
        return QTest::qWaitForWindowActive(&main);
    }

    // Lets the platform deliver what it has queued (focus changes above all).
    static void settle()
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
};
