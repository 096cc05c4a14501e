#pragma once

#include "control/DownloadHost.h"
#include "loaders/LoadSettings.h"
#include "control/ProgressPacer.h"
#include "loaders/LoadKinds.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace eprom {

// The command line's settings: one load's value (loaders/LoadSettings.h).
using CliSettings = LoadSettings;

// Plays the windows for the command-line loader: message boxes become lines
// on stderr, the message field ends up on stdout, and the progress field is a
// live line on stderr when that is a terminal.
//
// Messages are gathered and written whole, several to one write, at the
// latest kFlushEvery after the first of them: an image that raises millions
// of reports costs a few thousand system calls, not millions. A failed
// write to either stream is remembered; one to a closed pipe (EPIPE) also
// calls `brokenPipe`, which stops the load.
class CliHost final : public DownloadHost {
public:
    CliHost(const CliSettings& settings, std::FILE* out, std::FILE* err, bool liveProgress,
            std::function<void()> brokenPipe = {});

    void showProgress(std::int64_t count, std::string_view word) override;
    void setMessageText(std::string_view text) override { message_ = text; }
    // A failure (the port, reading the image): the line starts with the
    // program's name, as every line of its own on stderr does.
    void showError(std::string_view text) override;
    void showMessage(std::string_view text) override;
    // Said on stderr as a message is, but no message of the load: the exit
    // status stays as it was.
    void showNote(std::string_view text) override { append(label_ + std::string(text)); }
    Setup readSetup() override;
    void setOffsetText(std::string_view text) override { offsetText_ = text; }
    void setDelayText(std::string_view text) override { delayText_ = text; }
    void setFileName(std::string_view text) override { fileName_ = text; }

    // Put before every message and the status line, to tell two emulators'
    // loads apart ("LPT 1: ").
    void setLabel(std::string label) { label_ = std::move(label); }
    // Before each load of a series: a new progress line, no messages yet,
    // and the offset text as the command line gave it.
    void startLoad();
    // A line of the program's own on stderr ("eprom-load: ..."), in order
    // with the messages.
    void note(std::string_view line);
    // A line on stdout.
    void printLine(std::string_view line);
    // Writes out the messages gathered so far.
    void flushMessages();
    // Ends the live progress line and writes out the messages.
    void endProgress();
    // endProgress(), then the message field on stdout.
    void finish();
    const std::string& messageText() const { return message_; }
    int messagesShown() const { return messages_; }
    // The texts of the load's messages, for its JSON line: the first
    // kKeptMessages of them (an image can raise millions).
    static constexpr std::size_t kKeptMessages = 100;
    const std::vector<std::string>& loadMessages() const { return loadMessages_; }
    // The error of the first write that failed on stdout, and on stderr; 0
    // where none did.
    int stdoutError() const { return outError_; }
    int stderrError() const { return errError_; }

    // The live progress line for `count` items done after `elapsed`: the
    // count with its word, the rate in `unit`s per second, and for a binary
    // image (whose size is known) a bar, the share done and the time left.
    // `total` is the number of bytes the run will write, or negative when it
    // is not known.
    static std::string progressLine(std::int64_t count, std::string_view word, std::string_view unit,
                                    double elapsedSeconds, std::int64_t total);

private:
    void startProgress();
    void append(std::string_view text);
    void wrote(std::FILE* stream, bool ok);
    void paintProgress();
    std::int64_t binaryTotal() const;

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
    ProgressPacer pacer_{100}; // the live line is painted at most every 100 ms
    std::chrono::steady_clock::time_point started_{};
    std::int64_t total_ = -1;
    int messages_ = 0;
    std::vector<std::string> loadMessages_;
    std::string label_;
    std::function<void()> brokenPipe_;
    std::string pending_; // whole messages not yet written
    std::int64_t pendingSinceMs_ = 0;
    int outError_ = 0;
    int errError_ = 0;
};

} // namespace eprom
