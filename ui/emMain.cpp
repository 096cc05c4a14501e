#include "ui/emMain.h"

#include <cstdio>

#include "control/FileWatcher.h"
#include "loaders/CoffFile.h"
#include "loaders/FormatGuess.h"
#include "control/LoadReport.h"
#include "control/LoadSession.h"
#include "control/ReloadSession.h"
#include "control/SaveWatch.h"
#include "control/WriterProcess.h"
#include "control/TextEscapes.h"
#include "loaders/LoadSettings.h"
#include "ui/WindowHost.h"
#include "ui/emhelp.h"
#include "ui/qmabout.h"
#include "ui/qmsetup.h"
#include "ui/support/ActiveWindowTracker.h"
#include "ui/support/FileDrop.h"
#include "ui/support/ImageWatch.h"
#include "ui/support/LoadReportDialog.h"
#include "ui/support/MemoryMap.h"
#include "ui/support/FormScale.h"
#include "ui/support/Named.h"
#include "ui/support/Pictures.h"
#include "ui/support/ReturnPresses.h"
#include "ui/support/StatusField.h"
#include "ui/support/TypingLimit.h"

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>

#include <bitset>
#include <cerrno>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <cstring>
#include <utility>
#include <vector>

struct TMainForm::WatchLoaded {
    eprom::SharedImage image;
    eprom::LoadSettings settings; // the dialog's, and the fill
    int dataPort = 0;

    bool operator==(const WatchLoaded& other) const
    {
        return image != nullptr && other.image != nullptr && image->data == other.image->data &&
               settings == other.settings && dataPort == other.dataPort;
    }
};

struct TMainForm::LastLoad {
    std::string outcome; // "complete", "stopped" or "failed"
    std::uint64_t sent = 0;
    std::uint64_t fillSent = 0; // of them the fill's
    eprom::LoadWrites writes;
    std::bitset<eprom::LoadWrites::kSize> sentAt; // the addresses of those bytes
    std::string reason;                // the error box that ended it; empty: none
    std::vector<std::string> messages; // its message boxes, the first of them
    std::size_t messagesLeftOut = 0;   // and how many more there were
};

TMainForm::TMainForm(eprom::PortBackends& ports, QWidget* parent)
    : QMainWindow(parent), logo(named(new QLabel, "Image1")), fileLabel(named(new QLabel("File name :"), "Label1")),
      filebox(named(new QLineEdit("*.*"), "filebox")), butsetup(named(new QPushButton("&Setup"), "butsetup")),
      butbrows(named(new QPushButton("&Brows.."), "butbrows")),
      butemulat(named(new QPushButton("&Emulat"), "butemulat")), progressField(named(new StatusField, "StatusBar1")),
      messageField(named(new StatusField, "StatusBar2")), mainMenu(named(menuBar(), "MainMenu1")),
      fileMenu(named(mainMenu->addMenu("&File"), "File1")), openAction(named(fileMenu->addAction("&Open"), "Exit1")),
      reloadAction(named(fileMenu->addAction("&Reload on Change"), "Reload1")),
      fillAction(named(fileMenu->addAction("&Fill Unused Bytes"), "Fill1")),
      reportAction(named(fileMenu->addAction("Load Re&port..."), "Report1")),
      exitAction(named(fileMenu->addAction("&Exit"), "Exit2")), helpMenu(named(mainMenu->addMenu("&Help "), "Help1")),
      helpAction(named(helpMenu->addAction("&Help"), "Help2")),
      aboutAction(named(helpMenu->addAction("&About"), "About1")),
      openDialog("Intel Hex (*.hex)|*.hex|All File (*.*)|*.*"), ports_(ports),
      host_(std::make_unique<WindowHost>(*this, *filebox, *progressField, *messageField)),
      session_(std::make_unique<eprom::LoadSession>(*host_, ports)),
      reload_(std::make_unique<eprom::ReloadSession>(*session_, true))
{
    reloadAction->setCheckable(true);
    fillAction->setCheckable(true);
    setObjectName("MainForm");
    setWindowTitle("QM - Eprom Emulator");
    setWindowIcon(programIcon());
    // The form's border icons: system menu, minimize and maximize, on a
    // single fixed border; FormCreate takes maximize away again.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    // The menu stays in the window, where the layout expects it, also on
    // desktops that would move it to a global menu bar.
    mainMenu->setNativeMenuBar(false);

    setMessageBoxSeam(showModalMessageBox);
    new TypingLimit(filebox, 80);
    new FileDrop(this, filebox);
    session_->setFallBackNotice([](std::string_view text) {
        std::fprintf(stderr, "eprom-emulator: %.*s\n", static_cast<int>(text.size()), text.data());
    });

    layOut();
    connectHandlers();
    FormCreate();
}

TMainForm::~TMainForm()
{
    // The file field loses the focus while the window's widgets go: by then
    // this window is no longer one to tell.
    disconnect(filebox, nullptr, this, nullptr);
    watch_.reset();
    detachWindows();
}

void TMainForm::layOut()
{
    const FormScale scale = FormScale::forPrimaryScreen(kDesignDpi);
    auto* client = new QWidget(this);
    client->setObjectName("ClientArea");
    // The form's font is for its controls; the menu keeps the system's.
    client->setFont(scale.font("MS Sans Serif", 14));
    client->setFixedSize(scale.size(425, 229));
    setCentralWidget(client);

    // Created in tab order: filebox, butsetup, butbrows, butemulat.
    for (QWidget* control : std::initializer_list<QWidget*>{logo, fileLabel, filebox, butsetup, butbrows, butemulat,
                                                            progressField, messageField})
        control->setParent(client);
    QWidget::setTabOrder(filebox, butsetup);
    QWidget::setTabOrder(butsetup, butbrows);
    QWidget::setTabOrder(butbrows, butemulat);

    butbrows->setFont(scale.font("MS Sans Serif", 13));
    progressField->setFont(scale.font("MS Sans Serif", 13));
    messageField->setFont(scale.font("MS Sans Serif", 15));

    // The logo keeps its proportion to the window: drawn at the scaled size.
    logo->setPixmap(logoPicture(scale.size(163, 44)));
    logo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    scale.place(logo, 136, 8, 185, 48);
    scale.place(fileLabel, 24, 85, 74, 18);
    scale.place(filebox, 112, 80, 209, 24);
    scale.place(butsetup, 224, 120, 65, 49);
    scale.place(butbrows, 328, 80, 57, 25);
    scale.place(butemulat, 144, 120, 65, 49);
    scale.place(progressField, 0, 200, 81, 29);
    scale.place(messageField, 88, 200, 337, 29);

    setFixedSize(client->width(), client->height() + mainMenu->sizeHint().height());
    FormScale::centreOnScreen(this);
}

void TMainForm::connectHandlers()
{
    for (QPushButton* button : {butsetup, butbrows, butemulat})
        pressOnReturn(button);
    connect(butsetup, &QPushButton::clicked, this, &TMainForm::butsetupClick);
    connect(butbrows, &QPushButton::clicked, this, &TMainForm::butbrowsClick);
    connect(butemulat, &QPushButton::clicked, this, &TMainForm::ButemulatClick);
    connect(openAction, &QAction::triggered, this, &TMainForm::Exit1Click);
    connect(exitAction, &QAction::triggered, this, &TMainForm::Exit2Click);
    connect(helpAction, &QAction::triggered, this, &TMainForm::Help2Click);
    connect(aboutAction, &QAction::triggered, this, &TMainForm::About1Click);
    connect(reloadAction, &QAction::toggled, this, &TMainForm::setReloadOnChange);
    connect(reportAction, &QAction::triggered, this, &TMainForm::Report1Click);
    connect(fillAction, &QAction::toggled, this, [this](bool on) { setFillUnused(on, fillByte_); });
    // A new name typed into the field is watched once the typing is done.
    connect(filebox, &QLineEdit::editingFinished, this, [this] {
        if (reloadAction->isChecked())
            watchImage();
    });
}

void TMainForm::attachWindows(TAboutBox* aboutBox, TFormsetup* formsetup, TFormhelp* formhelp)
{
    aboutBox_ = aboutBox;
    setupDialog_ = formsetup;
    helpWindow_ = formhelp;
    host_->setSetupDialog(formsetup);
    activation_ = std::make_unique<ActiveWindowTracker>(this, std::vector<QWidget*>{aboutBox, formsetup, formhelp},
                                                        [this] { FormActivate(); });
}

void TMainForm::detachWindows()
{
    activation_.reset();
    aboutBox_ = nullptr;
    setupDialog_ = nullptr;
    helpWindow_ = nullptr;
    host_->setSetupDialog(nullptr);
}

void TMainForm::setMessageBoxSeam(MessageBoxSeam seam)
{
    boxSeam_ = std::move(seam);
    // A load that the watch started and that found the image changed while
    // it read it is made again once the file has settled: the message field
    // says so, and no box waits for OK in the meantime.
    host_->setMessageBoxSeam([this](QWidget* parent, MessageKind kind, const QString& caption, const QString& text) {
        if (watchLoading_ && kind == MessageKind::Error && session_->imageChangedWhileRead()) {
            messageField->showMessage(text + "; loading it again");
            return;
        }
        boxSeam_(parent, kind, caption, text);
    });
}

const eprom::LinkState& TMainForm::linkState() const
{
    return session_->linkState();
}

void TMainForm::FormCreate()
{
    setWindowFlag(Qt::WindowMaximizeButtonHint, false);
}

void TMainForm::FormActivate()
{
    // The port pair may have changed: the session routes the writes to the
    // back-end of the pair now chosen. The format too: the watch judges the
    // image in it.
    session_->takeSettings();
    if (watch_ != nullptr)
        watch_->setFormat(watchFormat());
}

void TMainForm::butsetupClick()
{
    // Ports come and go with the kernel's modules: say what each choice
    // drives as the dialog opens.
    if (setupDialog_ != nullptr)
        setupDialog_->showPortTargets(QString::fromStdString(ports_.label(1) + '\n' + ports_.label(2)));
    showWithoutBlocking(setupDialog_);
}

void TMainForm::butbrowsClick()
{
    // Accepted or not, the field takes the dialog's file name: the one just
    // chosen, or the last accepted one (empty if there was none).
    openDialog.Execute(this);
    filebox->setText(openDialog.FileName());
    // Under Reload on Change the watch follows the name now in the field
    // (none after a cancelled first use: the status fields say so).
    if (reloadAction->isChecked())
        watchImage();
}

void TMainForm::setStopFlag(const std::atomic<bool>* stop)
{
    session_->setStopFlag(stop);
}

void TMainForm::setPause(const std::atomic<bool>* pause, std::function<void()> suspend,
                         std::function<void(bool)> loading)
{
    session_->setPause(pause, std::move(suspend));
    loadingHook_ = std::move(loading);
}

void TMainForm::setTrace(std::FILE* log)
{
    trace_ = log;
    session_->setTrace(log);
}

void TMainForm::ButemulatClick()
{
    // Pressed while another of the program's windows was active, the button
    // activates this window first, and with it the settings transfer.
    if (activation_ != nullptr)
        activation_->mainTakesOver();
    runLoad([this] { return reload_->emulateFull(); });
}

TMainForm::WatchLoaded TMainForm::watchLoadedNow(eprom::SharedImage image) const
{
    eprom::LoadSettings settings = eprom::settingsOf(host_->readSetup());
    if (fillAction->isChecked())
        settings.fill = eprom::FillRule{fillByte_};
    return {std::move(image), std::move(settings), static_cast<int>(session_->linkState().DataPort)};
}

void TMainForm::reloadChanged(eprom::SharedImage image)
{
    // The field names another image by now: that one is watched instead,
    // and nothing is loaded until it changes.
    if (watch_ != nullptr && watch_->path() != filebox->text().toLocal8Bit().toStdString()) {
        watchImage();
        return;
    }
    if (loading_) {
        // A message box of the load is waiting: this version is loaded
        // after it, unless a later word of the watch replaces it.
        whenIdle([this, image] { reloadChanged(image); });
        return;
    }
    // The bytes the emulator got whole from the last of these loads, under
    // the same settings (a `touch`, the same bytes saved again, a cached
    // attribute seen late): no load, the port is not claimed, and the
    // message field says so.
    WatchLoaded now = watchLoadedNow(image);
    const bool back = std::exchange(watchWaiting_, false);
    if (watchLoaded_ != nullptr && *watchLoaded_ == now) {
        sayUnchanged(back);
        return;
    }
    watchLoading_ = true;
    // The version the watch read: the load does not open the file again,
    // so whatever happens to it meanwhile (a delete, the next save begun)
    // cannot reach this load.
    session_->setImage(image);
    const bool clean = runLoad([this] { return reload_->emulate(); });
    session_->setImage(nullptr);
    watchLoading_ = false;
    if (clean)
        watchLoaded_ = std::make_unique<WatchLoaded>(std::move(now));
}

void TMainForm::heldOpen(int pid, const QString& program)
{
    if (loading_) {
        whenIdle([this, pid, program] { heldOpen(pid, program); });
        return;
    }
    const std::string image = filebox->text().toLocal8Bit().toStdString();
    const std::string name = std::filesystem::path(image).filename().string();
    std::optional<eprom::WriterProcess> writer;
    if (pid > 0)
        writer = eprom::WriterProcess{pid, program.toLocal8Bit().toStdString()};
    const QString line =
        QString::fromLocal8Bit(eprom::heldOpenNotice(name, writer, eprom::FileWatcher::kDefaultSettle).c_str());
    messageField->showNamed(line, 0, QString::fromLocal8Bit(eprom::shellQuoted(name).c_str()).size());
}

void TMainForm::waitingForImage(const std::string& kind, const std::string& folder)
{
    if (loading_) {
        whenIdle([this, kind, folder] { waitingForImage(kind, folder); });
        return;
    }
    // A build that deletes its output first: no box, nothing sent; the
    // image's return is a change like any other, and loads only what differs.
    // Where a folder on its path went (a build that removes its output
    // folder), that folder is named, as eprom-load names it.
    const std::string image = filebox->text().toLocal8Bit().toStdString();
    const std::string name =
        !folder.empty() && kind.empty() ? folder : std::filesystem::path(image).filename().string();
    progressField->showMessage("Waiting");
    watchWaiting_ = true;
    const QString quoted = QString::fromLocal8Bit(eprom::shellQuoted(name).c_str());
    const QString line = kind.empty() ? quoted + " is gone; waiting for it to come back"
                                      : quoted + " is a " + QString::fromStdString(kind) +
                                            ", not an image file; waiting for a regular file in its place";
    messageField->showNamed(line, 0, quoted.size());
}

void TMainForm::sayUnchanged(bool back)
{
    const std::string name =
        std::filesystem::path(filebox->text().toLocal8Bit().toStdString()).filename().string();
    if (back)
        progressField->showMessage(QString()); // no longer "Waiting"
    const QString line = QString::fromLocal8Bit(eprom::unchangedNotice(name, "Emulat", back).c_str());
    messageField->showNamed(line, 0, QString::fromLocal8Bit(eprom::shellQuoted(name).c_str()).size());
}

// The file field names no image (the open dialog cancelled before any
// file was accepted): the watch waits for a name.
void TMainForm::waitingForName()
{
    progressField->showMessage("Waiting");
    messageField->showMessage("no image named; waiting for a file name");
}

// The format the watch judges the image's content in: the one the Emulate
// command would load it in.
eprom::FileFormat TMainForm::watchFormat() const
{
    return eprom::settingsOf(host_->readSetup()).format;
}

template <typename Load>
bool TMainForm::runLoad(Load load)
{
    loading_ = true;
    host_->startLoad();
    const int boxesBefore = host_->boxesShown();
    if (loadingHook_)
        loadingHook_(true);
    const std::optional<eprom::RunEnd> end = load();
    if (loadingHook_)
        loadingHook_(false);
    sayWhatTheFileHolds(boxesBefore);
    host_->finishProgress();
    loading_ = false;
    // A load that had something to report (a format error ends the reading
    // early) makes the next reload a full one.
    // An image that changed while it was read is the exception: what the
    // emulator holds is known, and the watch loads it again once it settled.
    const bool changedWhileRead = end == eprom::RunEnd::ReadFailed && session_->imageChangedWhileRead();
    if (host_->boxesShown() != boxesBefore && !changedWhileRead)
        reload_->setSendOnlyChanges(true);
    const bool clean = end == eprom::RunEnd::Completed && host_->boxesShown() == boxesBefore;
    watchLoaded_.reset(); // the emulator holds what this load sent: the caller knows what
    if (end)
        keepForReport(*end);
    flushTrace();
    if (!reloadAction->isChecked())
        return clean;
    watchImage(); // the file field may name another image now
    // A file changed while a load read it by name changes again for the
    // watch, which hands over the new version.
    if (std::function<void()> next = std::exchange(meanwhile_, nullptr))
        QTimer::singleShot(0, this, next);
    return clean;
}

// A file that is no image in any format the dialog offers gets a box after
// its format error that says what it holds: a linker's output (ELF, which
// the format dialog does not offer, or COFF) the conversion that makes an
// image of it; a compressed or UTF-16 file what the load found it to be,
// which would otherwise be only in the Load Report.
void TMainForm::sayWhatTheFileHolds(int boxesBefore)
{
    const std::string name = filebox->text().toLocal8Bit().toStdString();
    if (session_->strayLooksLike() == eprom::FileFormat::Elf) {
        host_->showMessage(eprom::elfConversionHint(name));
        return;
    }
    if (host_->boxesShown() == boxesBefore)
        return;
    std::string head(4096, '\0');
    std::FILE* file = std::fopen(name.c_str(), "rb");
    if (file == nullptr)
        return;
    head.resize(std::fread(head.data(), 1, head.size(), file));
    std::fclose(file);
    // The load's own words for it, kept for the report: the box shows them.
    const std::optional<eprom::CoffFile> coff = eprom::coffFileOf(head);
    const std::string_view what = eprom::encodingOf(head);
    for (const std::string& message : host_->loadMessages())
        if ((coff && message == eprom::coffAdvice(name, *coff)) ||
            (!what.empty() && message.find(" holds " + std::string(what)) != std::string::npos)) {
            host_->showFindingAsBox(message);
            return;
        }
}

// The trace is whole after every load, for a reader that follows it; a
// failed write is told once, with the reason of the write that failed first.
void TMainForm::flushTrace()
{
    if (trace_ == nullptr || traceError_ != 0)
        return;
    errno = 0;
    const bool flushed = std::fflush(trace_) == 0;
    const int flushError = flushed ? 0 : errno;
    if (flushed && !std::ferror(trace_))
        return;
    traceError_ = session_->traceError() != 0 ? session_->traceError() : flushError != 0 ? flushError : EIO;
    host_->showError(std::string("Cannot write the trace: ") + std::strerror(traceError_));
}

void TMainForm::setReloadOnChange(bool on)
{
    reloadAction->setChecked(on); // when called from outside the menu
    meanwhile_ = nullptr;
    if (!on) {
        watch_.reset();
        messageField->setStandingTip(QString());
        return;
    }
    watchImage();
    // Turned on for an image that is not there (a mistyped name): said as
    // Emulat says it; the watch waits for it all the same.
    struct stat info {};
    if (watch_ != nullptr && ::stat(filebox->text().toLocal8Bit().constData(), &info) != 0)
        host_->showMessage("File Not Found ");
}

void TMainForm::setWatchPolling(bool always, std::chrono::milliseconds every)
{
    pollAlways_ = always;
    pollEvery_ = every;
}

void TMainForm::setFillUnused(bool on, std::uint8_t byte)
{
    fillByte_ = byte;
    fillAction->setChecked(on); // when called from outside the menu
    session_->setFill(on ? std::optional<eprom::FillRule>(eprom::FillRule{byte, 65536}) : std::nullopt);
}

void TMainForm::watchImage()
{
    const std::string image = filebox->text().toLocal8Bit().toStdString();
    if (watch_ != nullptr && watch_->path() == image)
        return;
    watch_.reset();
    watchWaiting_ = false;
    if (image.empty()) {
        messageField->setStandingTip(QString());
        waitingForName();
        return;
    }
    try {
        watch_ = std::make_unique<ImageWatch>(image, eprom::FileWatcher::kDefaultSettle, watchFormat(),
                                              eprom::WatchPolling{pollAlways_, pollEvery_}, snapshotSeam_);
    } catch (const std::system_error& error) {
        reloadAction->setChecked(false);
        host_->showError(error.what());
        return;
    }
    // Polling a shared folder: said in the message field, without a box,
    // and kept as the field's tip while the watch lasts; so is a change of
    // it (a link re-pointed to a share, back on a local disk: no tip).
    const auto say = [this](const QString& notice, bool polled) {
        std::fprintf(stderr, "eprom-emulator: %s\n", notice.toLocal8Bit().constData());
        messageField->showMessage(notice);
        messageField->setStandingTip(polled ? notice : QString());
    };
    if (const QString notice = watch_->notice(); !notice.isEmpty())
        say(notice, true);
    else
        messageField->setStandingTip(QString());
    connect(watch_.get(), &ImageWatch::noticeChanged, this, say);
    connect(watch_.get(), &ImageWatch::changed, this, &TMainForm::reloadChanged);
    connect(watch_.get(), &ImageWatch::gone, this,
            [this](const QString& folder) { waitingForImage({}, folder.toLocal8Bit().toStdString()); });
    connect(watch_.get(), &ImageWatch::heldOpen, this, &TMainForm::heldOpen);
    connect(watch_.get(), &ImageWatch::notRegular, this,
            [this](const QString& kind) { waitingForImage(kind.toStdString()); });
    connect(watch_.get(), &ImageWatch::failed, this, [this](const QString& text) {
        // Not deleted here, inside its own signal: once it has returned.
        watch_.release()->deleteLater();
        reloadAction->setChecked(false);
        host_->showError(text.toLocal8Bit().toStdString());
    });
}

void TMainForm::keepForReport(eprom::RunEnd end)
{
    const std::string port = session_->linkState().DataPort == eprom::kLpt2Data ? "LPT 2" : "LPT 1";
    std::unique_ptr<LastLoad>& last = lastLoads_[port];
    if (last == nullptr)
        last = std::make_unique<LastLoad>();
    last->outcome = end == eprom::RunEnd::Completed ? "complete" : end == eprom::RunEnd::Stopped ? "stopped" : "failed";
    last->sent = reload_->bytesSent();
    last->fillSent = reload_->fillSent();
    last->writes = reload_->lastWrites();
    last->sentAt = reload_->lastSent();
    last->reason = host_->loadError();
    last->messages = host_->loadMessages();
    last->messagesLeftOut = host_->messagesLeftOut();
}

QString TMainForm::loadReportText(const QString& partSize) const
{
    const std::optional<eprom::PartSize> size = eprom::parsePartSize(partSize.toStdString());
    if (!size)
        return {};
    if (lastLoads_.empty())
        return "No load yet.\n";
    std::string text;
    for (const auto& [port, last] : lastLoads_) {
        if (!text.empty())
            text += "\n";
        text += "port: " + port + "\n";
        text += "load: " + last->outcome + "\n";
        text += loadMessagesText(*last);
        text += "bytes sent: " + std::to_string(last->sent);
        if (last->writes.fillByte)
            text += " (" + std::to_string(last->fillSent) + " of them the fill)";
        text += "\n";
        // Sums over bytes that never arrived would mislead: only a complete
        // load has them.
        if (last->outcome == "complete")
            text += eprom::formatReportText(eprom::makeLoadReport(last->writes, *size));
    }
    return QString::fromStdString(text);
}

std::vector<MemoryMapRom> TMainForm::memoryMapRoms() const
{
    std::vector<MemoryMapRom> roms;
    for (const auto& [port, last] : lastLoads_)
        roms.push_back({QString::fromStdString(port + (last->outcome == "complete" ? "" : ": load " + last->outcome)),
                        last->writes, last->sentAt});
    return roms;
}

// What the load's boxes said: the reason it failed, then its messages, as
// eprom-load --report=json gives them in "messages".
std::string TMainForm::loadMessagesText(const LastLoad& last)
{
    std::string text;
    if (!last.reason.empty())
        text += "reason: " + last.reason + "\n";
    for (const std::string& message : last.messages)
        text += "message: " + message + "\n";
    if (last.messagesLeftOut != 0)
        text += "messages left out: " + std::to_string(last.messagesLeftOut) + "\n";
    return text;
}

void TMainForm::Report1Click()
{
    LoadReportDialog dialog(
        this, [this](const QString& size) { return loadReportText(size); }, [this] { return memoryMapRoms(); });
    dialog.exec();
}

void TMainForm::Exit1Click()
{
    butbrows->click();
}

void TMainForm::Exit2Click()
{
    close();
}

void TMainForm::Help2Click()
{
    showWithoutBlocking(helpWindow_);
}

void TMainForm::About1Click()
{
    showWithoutBlocking(aboutBox_);
}

void TMainForm::showWithoutBlocking(QWidget* window)
{
    if (window == nullptr)
        return;
    window->show();
    window->raise();
    // Not every platform activates a window that is shown; this one should
    // take the keyboard as it would on a desktop.
    window->activateWindow();
}
