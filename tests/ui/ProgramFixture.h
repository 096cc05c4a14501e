#pragma once

#include "link/SimulatedEmulator.h"
#include "ui/ProgramWindows.h"
#include "ui/emMain.h"
#include "ui/qmsetup.h"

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
    eprom::PortBackends ports{"sim"};
    ProgramWindows windows{ports};
    TMainForm& main = windows.MainForm();
    TFormsetup& setup = windows.Formsetup();

    // Each box as "caption|text", and whether it was an error box.
    QStringList boxes;
    QStringList errorBoxes;
    // What each use of the open dialog started with, and the answers to give
    // (nothing: the user cancels).
    std::vector<OpenDialogRequest> dialogRequests;
    std::deque<std::optional<OpenDialogChoice>> dialogAnswers;

    ProgramFixture()
    {
        main.setMessageBoxSeam([this](QWidget*, MessageKind kind, const QString& caption, const QString& text) {
            (kind == MessageKind::Error ? errorBoxes : boxes) << caption + '|' + text;
        });
        main.OpenDialog1.setSeam([this](QWidget*, const OpenDialogRequest& request) {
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
