#include "control/DownloadControl.h"

#include "loaders/HexFields.h"

#include <string>

namespace eprom {

void DownloadControl::FormActivate()
{
    if (host_.isChecked(SetupButton::butp1)) {
        state_.ControlPort = kLpt1Control;
        state_.DataPort = kLpt1Data;
    }
    if (host_.isChecked(SetupButton::butp2)) {
        state_.ControlPort = kLpt2Control;
        state_.DataPort = kLpt2Data;
    }
    if (host_.isChecked(SetupButton::butL200))
        state_.DelayCount = 1;
    if (!host_.isChecked(SetupButton::butusedef))
        return;

    // All four positions are looked at before deciding, so one bad text
    // brings one message however many of its characters are wrong.
    const std::string text = host_.delayText();
    int value = 0;
    bool valid = true;
    for (std::size_t i = 0; i < 4; ++i) {
        const bool digit = i < text.size() && text[i] >= '0' && text[i] <= '9';
        valid = valid && digit;
        if (digit)
            value = value * 10 + (text[i] - '0');
    }
    if (valid) {
        state_.DelayCount = static_cast<std::int16_t>(value);
        return;
    }
    host_.showMessage("Delay Setting Error ");
    host_.setDelayText("0000");
}

std::optional<RunEnd> DownloadControl::ButemulatClick()
{
    if (host_.fileName().empty())
        host_.setFileName("*.* ");
    // Read once: a bad digit resets the field, but the parse goes on with the
    // text as it was.
    const std::string offsetText = host_.offsetText();
    const HexField offset = Hex4dig(offsetText);
    reportBadDigits(offset, host_);
    const std::uint16_t LoadOffset = offset.value;

    struct Row {
        SetupButton format;
        ByteLane lane;
        FileFormat fileFormat;
    };
    static constexpr Row kDispatch[] = {
        {SetupButton::ButHex, ByteLane::EvenBytes, FileFormat::IntelHex},
        {SetupButton::ButHex, ByteLane::OddBytes, FileFormat::IntelHex},
        {SetupButton::ButHex, ByteLane::AllBytes, FileFormat::IntelHex},
        {SetupButton::butmot, ByteLane::EvenBytes, FileFormat::Motorola},
        {SetupButton::butmot, ByteLane::OddBytes, FileFormat::Motorola},
        {SetupButton::butmot, ByteLane::AllBytes, FileFormat::Motorola},
        {SetupButton::butbin, ByteLane::EvenBytes, FileFormat::Binary},
        {SetupButton::butbin, ByteLane::OddBytes, FileFormat::Binary},
        {SetupButton::butbin, ByteLane::AllBytes, FileFormat::Binary},
    };
    // Each test reads the buttons when it is made, after any earlier loader
    // has returned.
    const auto laneHolds = [&](ByteLane lane) {
        const bool even = host_.isChecked(SetupButton::buteven);
        const bool odd = host_.isChecked(SetupButton::butode);
        switch (lane) {
        case ByteLane::EvenBytes: return even;
        case ByteLane::OddBytes: return odd;
        case ByteLane::AllBytes: return !odd && !even;
        }
        return false;
    };
    std::optional<RunEnd> last;
    for (const Row& row : kDispatch) {
        if (host_.isChecked(row.format) && laneHolds(row.lane))
            last = loader_.run(row.fileFormat, row.lane, LoadOffset);
    }
    return last;
}

} // namespace eprom
