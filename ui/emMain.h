#pragma once

#include "ui/support/FormScale.h"
#include "ui/support/MessageBoxSeam.h"
#include "ui/support/OpenFileDialog.h"

#include <QMainWindow>

#include <memory>

class ActiveWindowTracker;
class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPushButton;
class StatusField;
class TAboutBox;
class TFormhelp;
class TFormsetup;
class WindowHost;

namespace eprom {
class LoadSession;
class PortBackends;
struct LinkState;
} // namespace eprom

// The main window "QM - Eprom Emulator": the image file name, Setup, Brows..
// and Emulat, the File and Help menus, and the two status fields that every
// load writes (progress on the left, messages on the right).
//
// Its load session runs the Emulate command and the settings transfer; what
// they read and show goes through a WindowHost over this window's file and
// status fields and the setup dialog.
class TMainForm final : public QMainWindow {
    Q_OBJECT
public:
    // `ports` picks the back-end of each printer port pair; it is asked
    // whenever the settings are taken over, since that is when the pair can
    // change. It must outlive the window.
    explicit TMainForm(eprom::PortBackends& ports, QWidget* parent = nullptr);
    ~TMainForm() override;

    // The three other windows, created after this one. From then on the
    // settings transfer runs whenever this window becomes the program's
    // active window. detachWindows() ends that before they go away.
    void attachWindows(TAboutBox* aboutBox, TFormsetup* formsetup, TFormhelp* formhelp);
    void detachWindows();

    void setMessageBoxSeam(MessageBoxSeam seam);
    void setOpenDialogSeam(OpenDialogSeam seam) { openDialog.setSeam(std::move(seam)); }
    const eprom::LinkState& linkState() const;

    // Handlers, named after their control's object name and the event.
    void FormCreate();     // the window is made
    void FormActivate();   // it became the program's active window: the settings transfer
    void butsetupClick();  // "&Setup": shows the setup dialog
    void butbrowsClick();  // "&Brows..": picks the image file
    void ButemulatClick(); // "&Emulat": the Emulate command, one load
    void Exit1Click();     // File > "&Open" (object "Exit1"): picks the image file
    void Exit2Click();     // File > "&Exit": closes the window
    void Help2Click();     // Help > "&Help": shows the help window
    void About1Click();    // Help > "&About": shows the About box

private:
    // The form is drawn at 120 pixels per inch.
    static constexpr int kDesignDpi = FormScale::kLargeFonts;

    void layOut();
    void connectHandlers();
    void showWithoutBlocking(QWidget* window);

    // The controls. Each carries the object name in the comment beside it,
    // by which the tests (and Qt's tools) find it, and its caption.
    QLabel* const logo;               // "Image1": the product picture
    QLabel* const fileLabel;          // "Label1": "File name :"
    QLineEdit* const filebox;         // "filebox": the image file name, at most 80 characters
    QPushButton* const butsetup;      // "butsetup": "&Setup"
    QPushButton* const butbrows;      // "butbrows": "&Brows.."
    QPushButton* const butemulat;     // "butemulat": "&Emulat"
    StatusField* const progressField; // "StatusBar1", left: the count of lines or bytes
    StatusField* const messageField;  // "StatusBar2", right: "Busy", then the summary
    QMenuBar* const mainMenu;         // "MainMenu1"
    QMenu* const fileMenu;            // "File1": "&File"
    QAction* const openAction;        // "Exit1": "&Open"
    QAction* const exitAction;        // "Exit2": "&Exit"
    QMenu* const helpMenu;            // "Help1": "&Help "
    QAction* const helpAction;        // "Help2": "&Help"
    QAction* const aboutAction;       // "About1": "&About"
    OpenFileDialog openDialog;        // "OpenDialog1": Intel Hex (*.hex), All File (*.*)

    eprom::PortBackends& ports_;
    std::unique_ptr<WindowHost> host_;
    std::unique_ptr<eprom::LoadSession> session_;

    TAboutBox* aboutBox_ = nullptr;
    TFormsetup* setupDialog_ = nullptr;
    TFormhelp* helpWindow_ = nullptr;
    std::unique_ptr<ActiveWindowTracker> activation_;
};
