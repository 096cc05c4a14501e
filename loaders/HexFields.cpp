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

bool strictHexBytes(std::string_view digits, HexBytes& bytes) noexcept
{
    if (digits.size() % 2 != 0)
        return false;
    bytes = {};
    for (std::size_t at = 0; at < digits.size(); at += 2) {
        const int high = hexDigitValue(digits[at]);
        const int low = hexDigitValue(digits[at + 1]);
        if (high < 0 || low < 0)
            return false;
        const auto byte = static_cast<unsigned>(16 * high + low);
        if (bytes.count == 0)
            bytes.first = byte;
        if (bytes.count == 3)
            bytes.fourth = byte;
        bytes.sum = (bytes.sum + byte) & 0xFF;
        ++bytes.count;
    }
    return true;
}

} // namespace eprom
