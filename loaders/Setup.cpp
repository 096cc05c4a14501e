/*
 * Converts between the dialog's one-flag-per-button Setup and the single-valued LoadSettings.
 * setupOf goes through makeSetup, and settingsOf reads the flags back, settling contradictory ones
 * by fixed precedence. The fill rule and part size have no control here, so a round trip resets
 * them to their defaults.
 */
#include "loaders/Setup.h"

#include "loaders/Formats.h"
#include "loaders/LoadSettings.h"

namespace eprom {

Setup makeSetup(FileFormat format, ByteLane lane, int lpt, std::optional<std::string> delayText, std::string offsetText,
                std::string image)
{
    Setup setup;
    // A new Setup has ButHex checked; left so, any other format would give two formats at once.
    setup.ButHex = false;
    if (const FormatRow& row = formatRow(format); row.button != nullptr)
        setup.*row.button = true;
    else
        setup.otherFormat = format;
    setup.buteven = lane == ByteLane::EvenBytes;
    setup.butode = lane == ByteLane::OddBytes;
    // A port other than 1 or 2 leaves both flags clear, which settingsOf reads as LPT 1.
    setup.butp1 = lpt == 1;
    setup.butp2 = lpt == 2;
    setup.butL200 = !delayText.has_value();
    setup.butusedef = delayText.has_value();
    if (delayText)
        setup.delaybox = std::move(*delayText);
    setup.offsetbox = std::move(offsetText);
    setup.filebox = std::move(image);
    return setup;
}

LoadSettings settingsOf(const Setup& setup)
{
    LoadSettings settings;
    // Only a fallback: a checked button found below replaces it.
    settings.format = setup.otherFormat.value_or(FileFormat::IntelHex);
    for (const FormatRow& row : formatRows())
        if (row.button != nullptr && setup.*row.button) {
            settings.format = row.format;
            break;
        }
    settings.lane = setup.buteven ? ByteLane::EvenBytes : setup.butode ? ByteLane::OddBytes : ByteLane::AllBytes;
    // LPT 2 needs butp2 alone; both or neither give 1.
    settings.lpt = setup.butp2 && !setup.butp1 ? 2 : 1;
    if (setup.butusedef)
        settings.delayText = setup.delaybox;
    settings.offsetText = setup.offsetbox;
    settings.image = setup.filebox;
    return settings;
}

Setup setupOf(const LoadSettings& settings)
{
    return makeSetup(settings.format, settings.lane, settings.lpt, settings.delayText, settings.offsetText,
                     settings.image);
}

} // namespace eprom
