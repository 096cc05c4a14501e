#include "app/CliHost.h"

#include "loaders/HexFields.h"
#include "loaders/LaneWriter.h"

#include <algorithm>
#include <cmath>
#include <sys/stat.h>

namespace eprom {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kPaintEvery = std::chrono::milliseconds(100);
constexpr auto kClockAtLeast = std::chrono::milliseconds(2);
constexpr auto kClockAtMost = std::chrono::milliseconds(20);

std::string rateText(double perSecond, std::string_view unit)
{
    char text[48];
    if (perSecond >= 1e6)
        std::snprintf(text, sizeof text, "%.1f M%.*s/s", perSecond / 1e6, static_cast<int>(unit.size()),
                      unit.data());
    else if (perSecond >= 1000.0)
        std::snprintf(text, sizeof text, "%.1f k%.*s/s", perSecond / 1000.0, static_cast<int>(unit.size()),
                      unit.data());
    else
        std::snprintf(text, sizeof text, "%.0f %.*s/s", perSecond, static_cast<int>(unit.size()), unit.data());
    return text;
}

} // namespace

CliHost::CliHost(const CliSettings& settings, std::FILE* out, std::FILE* err, bool liveProgress)
    : settings_(settings), out_(out), err_(err), live_(liveProgress), fileName_(settings.image),
      offsetText_(settings.offsetText), delayText_(settings.delayText.value_or("0000"))
{
}

bool CliHost::isChecked(SetupButton button)
{
    switch (button) {
    case SetupButton::ButHex: return settings_.format == FileFormat::IntelHex;
    case SetupButton::butmot: return settings_.format == FileFormat::Motorola;
    case SetupButton::butbin: return settings_.format == FileFormat::Binary;
    case SetupButton::buteven: return settings_.lane == ByteLane::EvenBytes;
    case SetupButton::butode: return settings_.lane == ByteLane::OddBytes;
    case SetupButton::butp1: return settings_.lpt == 1;
    case SetupButton::butp2: return settings_.lpt == 2;
    case SetupButton::butL200: return !settings_.delayText.has_value();
    case SetupButton::butusedef: return settings_.delayText.has_value();
    }
    return false;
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
    return static_cast<std::int64_t>(LaneWriter::count(settings_.lane, start, static_cast<std::uint64_t>(info.st_size)));
}

void CliHost::startProgress()
{
    progressShown_ = true;
    started_ = lastClock_ = Clock::now();
    total_ = binaryTotal();
}

void CliHost::showProgress(std::int64_t count, std::string_view word)
{
    progressCount_ = count;
    progressWord_ = word;
    if (!progressShown_)
        startProgress();
    if (!live_)
        return;
    // This runs once per byte: reading the clock every time would cost more
    // than a simulated byte write, so it is read every clockEvery_ calls.
    if (++sinceClock_ < clockEvery_)
        return;
    sinceClock_ = 0;
    const auto now = Clock::now();
    const auto sinceLast = now - lastClock_;
    lastClock_ = now;
    if (sinceLast < kClockAtLeast && clockEvery_ < (1u << 16))
        clockEvery_ *= 2;
    else if (sinceLast > kClockAtMost && clockEvery_ > 1)
        clockEvery_ /= 2;
    if (now - lastPaint_ < kPaintEvery)
        return;
    lastPaint_ = now;
    paintProgress();
}

std::string CliHost::progressLine(std::int64_t count, std::string_view word, std::string_view unit,
                                  double elapsedSeconds, std::int64_t total)
{
    const double rate = elapsedSeconds > 0 ? static_cast<double>(count) / elapsedSeconds : 0.0;
    std::string line = std::to_string(count);
    line += word;
    if (total > 0) {
        const double done = std::min(1.0, static_cast<double>(count) / static_cast<double>(total));
        constexpr int kWidth = 20;
        const int filled = static_cast<int>(done * kWidth);
        line += "  [" + std::string(filled, '#') + std::string(kWidth - filled, '-') + "] ";
        line += std::to_string(static_cast<int>(done * 100)) + "%";
    }
    if (rate > 0)
        line += "  " + rateText(rate, unit);
    if (total > 0 && rate > 0) {
        const auto left = static_cast<long long>(std::ceil(static_cast<double>(std::max<std::int64_t>(0, total - count)) / rate));
        char eta[32];
        std::snprintf(eta, sizeof eta, "  ETA %lld:%02lld", left / 60, left % 60);
        line += eta;
    }
    return line;
}

void CliHost::paintProgress()
{
    const double elapsed = std::chrono::duration<double>(Clock::now() - started_).count();
    // A binary image counts bytes, a text image its records.
    const std::string_view unit = settings_.format == FileFormat::Binary ? "B" : "lines";
    const std::string line = progressLine(progressCount_, progressWord_, unit, elapsed, total_);
    std::fprintf(err_, "\r%s\x1b[K", line.c_str());
    std::fflush(err_);
}

void CliHost::showMessage(std::string_view text)
{
    ++messages_;
    if (live_ && progressShown_)
        std::fputs("\r\x1b[K", err_);
    std::fprintf(err_, "%.*s\n", static_cast<int>(text.size()), text.data());
}

void CliHost::finish()
{
    if (live_ && progressShown_) {
        paintProgress();
        std::fputc('\n', err_);
    }
    std::fprintf(out_, "%s\n", message_.c_str());
    std::fflush(out_);
}

} // namespace eprom
