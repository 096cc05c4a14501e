#include "loaders/Setup.h"

#include "loaders/Formats.h"

namespace eprom {

Setup makeSetup(FileFormat format, ByteLane lane, int lpt, std::optional<std::string> delayText, std::string offsetText,
                std::string image)
{
    Setup setup;
    setup.ButHex = false;
    if (const FormatRow& row = formatRow(format); row.button != nullptr)
        setup.*row.button = true;
    else
        setup.otherFormat = format;
    setup.buteven = lane == ByteLane::EvenBytes;
    setup.butode = lane == ByteLane::OddBytes;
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

} // namespace eprom
