/*
 * Turns a load's progress, messages and results into lines on stdout and stderr. Messages go
 * through append into pending_ and reach stderr in batches through flushMessages, while printLine
 * writes to stdout at once. The live progress line shares stderr with the messages, so
 * paintProgress writes the waiting ones first, and append clears that line ahead of a new batch.
 * The outcome of each write goes to wrote, which keeps the first error of either stream. In a
 * series, startLoad must come before each load to reset the counts and the progress line.
 */
#include "app/CliHost.h"

#include "loaders/Formats.h"

#include "loaders/HexFields.h"
#include "loaders/LaneWriter.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <sys/stat.h>

namespace eprom {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::int64_t kFlushEveryMs = 100;
// A batch is written before a message that would take it past this size; a longer single message
// still goes out whole.
constexpr std::size_t kFlushAtBytes = 4096;

// 1500 with the unit "B" gives "1.5 kB/s". The unit is printed with its length, as a string_view
// need not end in a null.
std::string rateText(double perSecond, std::string_view unit)
{
    char text[48];
    if (perSecond >= 1e6)
        std::snprintf(text, sizeof text, "%.1f M%.*s/s", perSecond / 1e6, static_cast<int>(unit.size()), unit.data());
    else if (perSecond >= 1000.0)
        std::snprintf(text, sizeof text, "%.1f k%.*s/s", perSecond / 1000.0, static_cast<int>(unit.size()),
                      unit.data());
    else
        std::snprintf(text, sizeof text, "%.0f %.*s/s", perSecond, static_cast<int>(unit.size()), unit.data());
    return text;
}

} // namespace

// `settings` is kept by reference: it must outlive the host, and a format chosen just before a
// load is seen here. The file name and the offset and delay texts are copies, which the setters
// replace without touching the settings.
CliHost::CliHost(const CliSettings& settings, std::FILE* out, std::FILE* err, bool liveProgress,
                 std::function<void()> brokenPipe)
    : settings_(settings), out_(out), err_(err), live_(liveProgress), fileName_(settings.image),
      offsetText_(settings.offsetText), delayText_(settings.delayText.value_or("0000")),
      brokenPipe_(std::move(brokenPipe))
{
}

Setup CliHost::readSetup()
{
    Setup setup =
        makeSetup(settings_.format, settings_.lane, settings_.lpt, settings_.delayText, offsetText_, fileName_);
    setup.delaybox = delayText_;
    return setup;
}

std::int64_t CliHost::binaryTotal() const
{
    if (settings_.format != FileFormat::Binary)
        return -1;
    struct stat info {};
    if (::stat(fileName_.c_str(), &info) != 0)
        return -1;
    // The offset as the run parsed it: a bad digit zeroes its lowest bit,
    // which decides the parity of every address.
    const std::uint16_t start = Hex4dig(offsetText_).value;
    return static_cast<std::int64_t>(
        LaneWriter::count(settings_.lane, start, static_cast<std::uint64_t>(info.st_size)));
}

void CliHost::startProgress()
{
    progressShown_ = true;
    started_ = Clock::now();
    total_ = binaryTotal();
}

void CliHost::showProgress(std::int64_t count, std::string_view word)
{
    progressCount_ = count;
    // Kept as a view and painted again by endProgress, so the characters behind it must live until
    // then.
    progressWord_ = word;
    if (!progressShown_)
        startProgress();
    // Messages wait at most kFlushEveryMs, also while no new one comes.
    if (!pending_.empty() && coarseMilliseconds() - pendingSinceMs_ >= kFlushEveryMs)
        flushMessages();
    if (live_ && pacer_.due())
        paintProgress();
}

// With 512 of 2048 bytes done in 4 s, the rate is 128 B/s and the share 0.25: five of twenty
// marks, "25%", and 1536 / 128 = 12 s left, shown as "ETA 0:12".
std::string CliHost::progressLine(std::int64_t count, std::string_view word, std::string_view unit,
                                  double elapsedSeconds, std::int64_t total)
{
    const double rate = elapsedSeconds > 0 ? static_cast<double>(count) / elapsedSeconds : 0.0;
    std::string line = std::to_string(count);
    line += word;
    if (total > 0) {
        // The cap holds `filled` to 20: a count above `total` would otherwise make the length of
        // the dashes negative, a huge size once converted.
        const double done = std::min(1.0, static_cast<double>(count) / static_cast<double>(total));
        constexpr int kWidth = 20;
        const int filled = static_cast<int>(done * kWidth);
        line += "  [" + std::string(filled, '#') + std::string(kWidth - filled, '-') + "] ";
        line += std::to_string(static_cast<int>(done * 100)) + "%";
    }
    if (rate > 0)
        line += "  " + rateText(rate, unit);
    if (total > 0 && rate > 0) {
        // Rounded up, so 0:00 shows only when nothing is left. Minutes run on past 59: 3700 s is
        // "61:40".
        const auto left =
            static_cast<long long>(std::ceil(static_cast<double>(std::max<std::int64_t>(0, total - count)) / rate));
        char eta[32];
        std::snprintf(eta, sizeof eta, "  ETA %lld:%02lld", left / 60, left % 60);
        line += eta;
    }
    return line;
}

void CliHost::paintProgress()
{
    flushMessages();
    const double elapsed = std::chrono::duration<double>(Clock::now() - started_).count();
    // A text image counts its records, any other its bytes.
    const std::string_view unit = formatRow(settings_.format).isText() ? "lines" : "B";
    std::string line = "\r";
    line += progressLine(progressCount_, progressWord_, unit, elapsed, total_);
    line += "\x1b[K";
    errno = 0; // a failed write below says why, not an older call
    wrote(err_, std::fwrite(line.data(), 1, line.size(), err_) == line.size() && std::fflush(err_) == 0);
}

void CliHost::wrote(std::FILE* stream, bool ok)
{
    int& error = stream == out_ ? outError_ : errError_;
    // Only a stream's first error is kept, so brokenPipe_ runs at most once for each.
    if (ok || error != 0)
        return;
    error = errno != 0 ? errno : EIO;
    std::clearerr(stream);
    if (error == EPIPE && brokenPipe_)
        brokenPipe_();
}

void CliHost::append(std::string_view text)
{
    if (pending_.empty())
        pendingSinceMs_ = coarseMilliseconds();
    else if (pending_.size() + text.size() > kFlushAtBytes || coarseMilliseconds() - pendingSinceMs_ >= kFlushEveryMs)
        flushMessages();
    if (pending_.empty() && live_ && progressShown_)
        pending_ = "\r\x1b[K"; // the message takes the progress line's place
    pending_ += text;
    pending_ += '\n';
}

void CliHost::flushMessages()
{
    if (pending_.empty())
        return;
    errno = 0;
    const bool ok = std::fwrite(pending_.data(), 1, pending_.size(), err_) == pending_.size() && std::fflush(err_) == 0;
    // Cleared also after a failed write: those messages are dropped, not tried again.
    pending_.clear();
    wrote(err_, ok);
}

void CliHost::showMessage(std::string_view text)
{
    ++messages_;
    if (loadMessages_.size() < kKeptMessages)
        loadMessages_.emplace_back(text);
    append(label_ + std::string(text));
}

void CliHost::showError(std::string_view text)
{
    ++messages_;
    append("eprom-load: " + label_ + std::string(text));
}

void CliHost::startLoad()
{
    // The write errors are not reset here: the end of the run still asks for them.
    progressShown_ = false;
    messages_ = 0;
    loadMessages_.clear();
    offsetText_ = settings_.offsetText;
}

void CliHost::note(std::string_view line)
{
    append(line);
    flushMessages();
}

void CliHost::endProgress()
{
    if (live_ && progressShown_) {
        // Painted without asking the pacer, so that the last count shows. This also empties
        // pending_, which is why the assignment below loses no message.
        paintProgress();
        pending_.assign(1, '\n'); // the last count stays on its line
    }
    flushMessages();
}

void CliHost::printLine(std::string_view line)
{
    errno = 0;
    // The chain stops at the first call that fails, so errno still belongs to it when wrote looks.
    const bool ok = std::fwrite(line.data(), 1, line.size(), out_) == line.size() && std::fputc('\n', out_) != EOF &&
                    std::fflush(out_) == 0;
    wrote(out_, ok);
}

void CliHost::finish()
{
    endProgress();
    printLine(label_ + message_);
}

} // namespace eprom
