#pragma once

#include <cstdint>
#include <string_view>

namespace eprom {

// Value of one hex digit (0-9, A-F, a-f), or -1 for anything else.
constexpr int hexDigitValue(char c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Two hex digits from the start of `text`. A character that is not a hex
// digit, or one missing because the text is short, counts as zero. Silent.
// Inline: the text loaders parse every data byte with it.
inline std::uint16_t Hex2dig(std::string_view text) noexcept
{
    const int high = text.size() > 0 ? hexDigitValue(text[0]) : -1;
    const int low = text.size() > 1 ? hexDigitValue(text[1]) : -1;
    return static_cast<std::uint16_t>(16 * (high > 0 ? high : 0) + (low > 0 ? low : 0));
}

// A four-digit hex field: its value, and which of its positions held no hex
// digit (bit i for position i, 0 the leftmost).
struct HexField {
    std::uint16_t value = 0;
    std::uint8_t badDigits = 0;
};

// Four hex digits from the start of `text`, taken from the last to the first.
// A bad or missing character zeroes what was taken so far, so the value
// keeps only the good digits left of the leftmost bad one. The caller
// reports the bad positions (reportBadDigits in loaders/LoadHost.h).
HexField Hex4dig(std::string_view text) noexcept;

} // namespace eprom
