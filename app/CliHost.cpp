#include "app/CliHost.h"

namespace eprom {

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

void CliHost::showProgress(std::int64_t count, std::string_view word)
{
    progressCount_ = count;
    progressWord_ = word;
    progressShown_ = true;
    if (!live_)
        return;
    // Looking at the clock costs more than the rest of a byte; do it now and
    // then, and paint at most 25 times a second.
    if ((++sinceClock_ & 0xFF) != 1)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastPaint_ < std::chrono::milliseconds(40))
        return;
    lastPaint_ = now;
    paintProgress();
}

void CliHost::paintProgress()
{
    std::fprintf(err_, "\r%lld%.*s\x1b[K", static_cast<long long>(progressCount_),
                 static_cast<int>(progressWord_.size()), progressWord_.data());
    std::fflush(err_);
}

void CliHost::showMessage(std::string_view text)
{
    ++messages_;
    if (live_ && progressShown_)
        std::fputs("\r\x1b[K", err_);
    std::fprintf(err_, "%.*s\n", static_cast<int>(text.size()), text.data());
}

void CliHost::showError(std::string_view text)
{
    showMessage(text);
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
