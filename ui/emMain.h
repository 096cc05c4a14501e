#pragma once

#include "control/ImageSnapshot.h"
#include "ui/support/FormScale.h"
#include "ui/support/MessageBoxSeam.h"
#include "ui/support/OpenFileDialog.h"

#include <QMainWindow>

#include <atomic>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class ActiveWindowTracker;
class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPushButton;
class StatusField;
struct MemoryMapRom;
class TAboutBox;
class TFormhelp;
class TFormsetup;
class WindowHost;
class ImageWatch;

namespace eprom {
class LoadSession;
class ReloadSession;
enum class RunEnd;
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
    // Ctrl-Z during a load: `pause` is seen where the stop flag is; the load
    // then releases the emulator, gives the port back and calls `suspend`,
    // which returns when the program goes on. `loading` is told as each
    // load starts (true) and ends (false).
    void setPause(const std::atomic<bool>* pause, std::function<void()> suspend, std::function<void(bool)> loading);
    void setOpenDialogSeam(OpenDialogSeam seam) { openDialog.setSeam(std::move(seam)); }
    const eprom::LinkState& linkState() const;
    // Every port write of every load is also logged to `log` ("37A 0C"),
    // as eprom-load's --trace does; null: none.
    void setTrace(std::FILE* log);
    // The error of the trace's first failed write (told in an error box
    // after the load), or 0.
    int traceError() const { return traceError_; }

    // The reload loop, off until the user turns it on (File > "&Reload on
    // Change"): the image named in the file field is watched, and each time
    // it has changed and settled it is loaded again, sending only the bytes
    // that differ from what this program last wrote to that emulator.
    // "Emulat" always sends every byte.
    void setReloadOnChange(bool on);
    // File > "&Fill Unused Bytes", off until turned on: after each load's
    // image, every address of the emulator's 64 KiB that the load did not
    // write gets `byte`, as eprom-load --fill does (FF unless the command
    // line chose another).
    void setFillUnused(bool on, std::uint8_t byte = 0xFF);
    // How the watch polls (eprom-emulator --poll[=MS]): on any file system,
    // not only on a shared folder, where it does so by itself.
    void setWatchPolling(bool always, std::chrono::milliseconds every);
    // The same frame as "Emulat", for a load that the watch started: `image`
    // is the version the watch read (null: it could not be read whole, and
    // the load opens the file by name and says why).
    void reloadChanged(eprom::SharedImage image);
    // A test seam: how the watch takes its versions (ImageSnapshot::Options;
    // the hook runs on the watch's thread), for the watches started after.
    void setSnapshotSeam(eprom::ImageSnapshot::Options options) { snapshotSeam_ = std::move(options); }
    // The figures of the last load (File > "Load Re&port..."), as eprom-load
    // --report gives them, for the part size chosen there.
    QString loadReportText(const QString& partSize) const;
    // What each emulator loaded holds after its last load, for the report's
    // map: LPT 1 first.
    std::vector<MemoryMapRom> memoryMapRoms() const;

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
    void Report1Click();   // File > "Load Re&port...": the last load's figures

private:
    // The form is drawn at 120 pixels per inch.
    static constexpr int kDesignDpi = FormScale::kLargeFonts;

    void layOut();
    void connectHandlers();
    void showWithoutBlocking(QWidget* window);
    // Runs `load` in the frame of every load; a change told meanwhile is
    // loaded after it. Returns whether it ran to its end and said nothing.
    template <typename Load>
    bool runLoad(Load load);
    // What the emulator got whole from the watch's last load: the bytes and
    // the settings it was loaded with. A version of the same bytes under the
    // same settings (a `touch`) is no load, and said; Emulat always loads in
    // full.
    struct WatchLoaded;
    WatchLoaded watchLoadedNow(eprom::SharedImage image) const;
    void heldOpen(int pid, const QString& program);
    void watchImage();
    // The image went away under Reload on Change (with `folder`, a folder
    // of its path), or something else than a regular file ("FIFO" ...) is
    // in its place: the status fields say it is waited for.
    void waitingForImage(const std::string& kind = {}, const std::string& folder = {});
    void waitingForName();
    // A version the emulator already holds from the watch's last load:
    // nothing sent, and the message field says so (`back`: after
    // waitingForImage).
    void sayUnchanged(bool back);
    // What the watch tells while a load runs: the last of it, done after.
    void whenIdle(std::function<void()> event) { meanwhile_ = std::move(event); }
    eprom::FileFormat watchFormat() const;
    void sayWhatTheFileHolds(int boxesBefore);
    void keepForReport(eprom::RunEnd end);
    struct LastLoad;
    static std::string loadMessagesText(const LastLoad& last);
    void flushTrace();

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
    QAction* const reloadAction;      // "Reload1": "&Reload on Change", checkable, off at start
    QAction* const fillAction;        // "Fill1": "&Fill Unused Bytes", checkable, off at start
    QAction* const reportAction;      // "Report1": "Load Re&port..."
    QAction* const exitAction;        // "Exit2": "&Exit"
    QMenu* const helpMenu;            // "Help1": "&Help "
    QAction* const helpAction;        // "Help2": "&Help"
    QAction* const aboutAction;       // "About1": "&About"
    OpenFileDialog openDialog;        // "OpenDialog1": Intel Hex (*.hex), All File (*.*)

    eprom::PortBackends& ports_;
    std::unique_ptr<WindowHost> host_;
    std::unique_ptr<eprom::LoadSession> session_;
    // Records every load, so that a reload can send only what changed.
    std::unique_ptr<eprom::ReloadSession> reload_;
    std::unique_ptr<ImageWatch> watch_;
    std::uint8_t fillByte_ = 0xFF;
    bool loading_ = false;
    std::function<void()> meanwhile_; // the watch's last word during a load
    std::function<void(bool)> loadingHook_; // told as a load starts and ends (Ctrl-Z)
    eprom::ImageSnapshot::Options snapshotSeam_;
    bool watchLoading_ = false; // a load that the watch started runs
    bool watchWaiting_ = false; // the status fields say the image is waited for
    std::unique_ptr<WatchLoaded> watchLoaded_;
    MessageBoxSeam boxSeam_ = showModalMessageBox;
    bool pollAlways_ = false;
    std::chrono::milliseconds pollEvery_{1000};
    std::FILE* trace_ = nullptr;
    int traceError_ = 0;
    // The last load into each emulator ("LPT 1", "LPT 2"), for the report.
    std::map<std::string, std::unique_ptr<LastLoad>> lastLoads_;

    TAboutBox* aboutBox_ = nullptr;
    TFormsetup* setupDialog_ = nullptr;
    TFormhelp* helpWindow_ = nullptr;
    std::unique_ptr<ActiveWindowTracker> activation_;
};
