#include "loaders/HexFields.h"

#include "loaders/LoadHost.h"

namespace eprom {

namespace {
int digitAt(std::string_view text, std::size_t index) noexcept
{
    return index < text.size() ? hexDigitValue(text[index]) : -1;
}
} // namespace

std::uint16_t Hex4dig(std::string_view text, LoadHost& host)
{
    unsigned value = 0;
    unsigned weight = 1;
    for (int index = 3; index >= 0; --index, weight *= 16) {
        const int digit = digitAt(text, static_cast<std::size_t>(index));
        if (digit >= 0) {
            value += weight * static_cast<unsigned>(digit);
            continue;
        }
        // The last position's report carries a trailing blank, the others do
        // not; users have long matched on both texts.
        host.showMessage(index == 3 ? "Offset Adress Error " : "Offset Adress Error");
        value = 0;
        host.setOffsetText("0000");
    }
    return static_cast<std::uint16_t>(value);
}

} // namespace eprom
