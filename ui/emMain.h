#pragma once

#include "ui/FormScale.h"
#include "ui/MessageBoxSeam.h"
#include "ui/OpenFileDialog.h"

#include <QMainWindow>

#include <atomic>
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
    // Seen by a load at every byte: when set, the load releases the emulator
    // and the port and ends (the program is being ended by a signal).
    void setStopFlag(const std::atomic<bool>* stop);
    void setOpenDialogSeam(OpenDialogSeam seam) { OpenDialog1.setSeam(std::move(seam)); }
    const eprom::LinkState& linkState() const;

    // Handlers, named after their control and event.
    void FormCreate();
    void FormActivate();
    void butsetupClick();
    void butbrowsClick();
    void ButemulatClick();
    void Exit1Click();
    void Exit2Click();
    void Help2Click();
    void About1Click();

private:
    // The form is drawn at 120 pixels per inch.
    static constexpr int kDesignDpi = FormScale::kLargeFonts;

    void layOut();
    void connectHandlers();
    void showWithoutBlocking(QWidget* window);

    QLabel* const Image1;
    QLabel* const Label1;
    QLineEdit* const filebox;
    QPushButton* const butsetup;
    QPushButton* const butbrows;
    QPushButton* const butemulat;
    StatusField* const StatusBar1;
    StatusField* const StatusBar2;
    QMenuBar* const MainMenu1;
    QMenu* const File1;
    QAction* const Exit1; // "&Open"
    QAction* const Exit2; // "&Exit"
    QMenu* const Help1;
    QAction* const Help2;
    QAction* const About1;
    OpenFileDialog OpenDialog1;

    eprom::PortBackends& ports_;
    std::unique_ptr<WindowHost> host_;
    std::unique_ptr<eprom::LoadSession> session_;

    TAboutBox* AboutBox_ = nullptr;
    TFormsetup* Formsetup_ = nullptr;
    TFormhelp* Formhelp_ = nullptr;
    std::unique_ptr<ActiveWindowTracker> activation_;
};
