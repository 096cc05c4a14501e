#pragma once

#include "control/DownloadHost.h"
#include "control/LoadSession.h"
#include "ui/MessageBoxSeam.h"
#include "ui/OpenFileDialog.h"

#include <QMainWindow>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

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

// The main window "QM - Eprom Emulator": the image file name, Setup, Brows..
// and Emulat, the File and Help menus, and the two status fields that every
// load writes (progress on the left, messages on the right).
//
// It is the host of the Emulate command and the settings transfer: it hands
// them its file field, its status fields and message boxes, and the controls
// of the setup dialog, which hold the other settings.
class TMainForm final : public QMainWindow, public eprom::DownloadHost {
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

    void setMessageBoxSeam(MessageBoxSeam seam) { messageBox_ = std::move(seam); }
    const eprom::LinkState& linkState() const { return session_.linkState(); }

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

    // What the Emulate command and the load run read and show.
    void showProgress(std::int64_t count, std::string_view word) override;
    void setMessageText(std::string_view text) override;
    void showMessage(std::string_view text) override;
    void showError(std::string_view text) override;
    std::string fileName() override;
    std::string offsetText() override;
    void setOffsetText(std::string_view text) override;
    bool isChecked(eprom::SetupButton button) override;
    std::string delayText() override;
    void setDelayText(std::string_view text) override;
    void setFileName(std::string_view text) override;

private:
    void layOut();
    void connectHandlers();
    void paintProgress();
    void showWithoutBlocking(QWidget* window);

    eprom::PortBackends& ports_;
    eprom::LoadSession session_{*this, ports_};
    MessageBoxSeam messageBox_ = showModalMessageBox;

    TAboutBox* AboutBox_ = nullptr;
    TFormsetup* Formsetup_ = nullptr;
    TFormhelp* Formhelp_ = nullptr;
    std::unique_ptr<ActiveWindowTracker> activation_;

    // The progress field during a load: every count is kept, but painted at
    // most every kPaintIntervalMs; the last one is painted when the load ends.
    static constexpr std::int64_t kPaintIntervalMs = 40;
    std::int64_t progressCount_ = 0;
    std::string progressWord_;
    bool progressPending_ = false;
    std::int64_t lastPaintMs_ = 0; // coarse monotonic clock

};
