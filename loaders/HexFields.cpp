#include "loaders/HexFields.h"

namespace eprom {

namespace {
int digitAt(std::string_view text, std::size_t index) noexcept
{
    return index < text.size() ? hexDigitValue(text[index]) : -1;
}
} // namespace

HexField Hex4dig(std::string_view text) noexcept
{
    unsigned value = 0;
    unsigned weight = 1;
    std::uint8_t bad = 0;
    for (int index = 3; index >= 0; --index, weight *= 16) {
        const int digit = digitAt(text, static_cast<std::size_t>(index));
        if (digit >= 0) {
            value += weight * static_cast<unsigned>(digit);
        } else {
            bad = static_cast<std::uint8_t>(bad | (1u << index));
            value = 0;
        }
    }
    return {static_cast<std::uint16_t>(value), bad};
}

} // namespace eprom
