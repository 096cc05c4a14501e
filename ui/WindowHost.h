#pragma once

#include "control/DownloadHost.h"
#include "control/ProgressPacer.h"
#include "ui/support/MessageBoxSeam.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class QLineEdit;
class QWidget;
class StatusField;
class TFormsetup;

// What the Emulate command and the settings transfer see of the windows: the
// setup dialog's settings with the main window's file name (every button
// unchecked and every field empty while there is no dialog), the main
// window's two status fields and its message boxes.
//
// The progress field is painted sparingly during a load: every count is
// kept, but painted at most every kPaintIntervalMs, and the last one when the
// load ends (finishProgress). Paints happen at once, without the event loop:
// the load keeps the window thread until it ends.
class WindowHost final : public eprom::DownloadHost {
public:
    WindowHost(QWidget& window, QLineEdit& fileField, StatusField& progressField, StatusField& messageField);

    void setSetupDialog(TFormsetup* dialog) { setup_ = dialog; }
    void setMessageBoxSeam(MessageBoxSeam seam) { messageBox_ = std::move(seam); }

    // Paints the last count if it is not on the screen yet.
    void finishProgress();
    // Message and error boxes shown so far.
    int boxesShown() const { return boxesShown_; }
    // What the boxes of one load said, for the Load Report: its messages
    // (the first kKeptMessages, as eprom-load's JSON keeps them, and how many
    // more there were) and the error that ended it. startLoad() forgets the
    // last load's.
    static constexpr std::size_t kKeptMessages = 100;
    void startLoad();
    const std::vector<std::string>& loadMessages() const { return loadMessages_; }
    std::size_t messagesLeftOut() const { return messagesLeftOut_; }
    const std::string& loadError() const { return loadError_; }

    void showProgress(std::int64_t count, std::string_view word) override;
    void setMessageText(std::string_view text) override;
    void showMessage(std::string_view text) override;
    // Kept for the Load Report with the load's messages; no box.
    void showFinding(std::string_view text) override;
    // A box for one of the load's findings, already kept for the report.
    void showFindingAsBox(std::string_view text);
    void showError(std::string_view text) override;
    eprom::Setup readSetup() override;
    void setFileName(std::string_view text) override;
    void setOffsetText(std::string_view text) override;
    void setDelayText(std::string_view text) override;

private:
    QWidget& window_;
    QLineEdit& fileField_;
    StatusField& progressField_;
    StatusField& messageField_;
    TFormsetup* setup_ = nullptr;
    MessageBoxSeam messageBox_ = showModalMessageBox;

    static constexpr std::int64_t kPaintIntervalMs = 40;
    std::int64_t progressCount_ = 0;
    std::string progressWord_;
    bool progressPending_ = false;
    eprom::ProgressPacer pacer_{kPaintIntervalMs};
    int boxesShown_ = 0;
    std::vector<std::string> loadMessages_;
    std::size_t messagesLeftOut_ = 0;
    std::string loadError_;
};
