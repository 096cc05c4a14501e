#pragma once

#include "control/DownloadHost.h"
#include "loaders/LoadKinds.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

namespace eprom {

// The command line's settings, in the terms of the setup dialog.
struct CliSettings {
    FileFormat format = FileFormat::IntelHex;
    ByteLane lane = ByteLane::AllBytes;
    std::string offsetText = "0000 ";
    std::optional<std::string> delayText; // four digits for User Define; none for Default
    int lpt = 1;
    std::string image;
};

// Plays the windows for the command-line loader: message boxes become lines
// on stderr, the message field ends up on stdout, and the progress field is a
// live line on stderr when that is a terminal.
class CliHost final : public DownloadHost {
public:
    CliHost(const CliSettings& settings, std::FILE* out, std::FILE* err, bool liveProgress);

    void showProgress(std::int64_t count, std::string_view word) override;
    void setMessageText(std::string_view text) override { message_ = text; }
    void showMessage(std::string_view text) override;
    void showError(std::string_view text) override;
    std::string fileName() override { return fileName_; }
    std::string offsetText() override { return offsetText_; }
    void setOffsetText(std::string_view text) override { offsetText_ = text; }
    bool isChecked(SetupButton button) override;
    std::string delayText() override { return delayText_; }
    void setDelayText(std::string_view text) override { delayText_ = text; }
    void setFileName(std::string_view text) override { fileName_ = text; }

    // Ends the live progress line and prints the message field on stdout.
    void finish();
    int messagesShown() const { return messages_; }

private:
    void paintProgress();

    const CliSettings& settings_;
    std::FILE* out_;
    std::FILE* err_;
    bool live_;
    bool progressShown_ = false;
    std::string fileName_;
    std::string offsetText_;
    std::string delayText_;
    std::string message_;
    std::int64_t progressCount_ = 0;
    std::string_view progressWord_;
    std::uint32_t sinceClock_ = 0;
    std::chrono::steady_clock::time_point lastPaint_{};
    int messages_ = 0;
};

} // namespace eprom
