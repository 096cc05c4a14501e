#pragma once

#include <array>
#include <cstddef>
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

// hexDigitValue of every byte, with 0 for a byte that is no hex digit: one
// load per digit where the three ranges took a dozen instructions.
inline constexpr std::array<std::uint8_t, 256> kHexDigitOrZero = [] {
    std::array<std::uint8_t, 256> table{};
    for (int c = 0; c < 256; ++c) {
        const int value = hexDigitValue(static_cast<char>(c));
        table[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(value > 0 ? value : 0);
    }
    return table;
}();

// Two hex digits from the start of `text`. A character that is not a hex
// digit, or one missing because the text is short, counts as zero. Silent.
// Inline: the text loaders parse every data byte with it.
inline std::uint16_t Hex2dig(std::string_view text) noexcept
{
    const unsigned high = text.size() > 0 ? kHexDigitOrZero[static_cast<unsigned char>(text[0])] : 0;
    const unsigned low = text.size() > 1 ? kHexDigitOrZero[static_cast<unsigned char>(text[1])] : 0;
    return static_cast<std::uint16_t>(16 * high + low);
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

// The bytes that the hex pairs of `digits` make, strictly, for telling a
// format by content: how many, their sum modulo 256, the first (a record's
// length or count) and the fourth. None where a character is no hex digit
// or one is left over.
struct HexBytes {
    std::size_t count = 0;
    unsigned sum = 0;
    unsigned first = 0;
    unsigned fourth = 0;
};
bool strictHexBytes(std::string_view digits, HexBytes& bytes) noexcept;

// The position of the first character of `text` from `from` on that is no
// hex digit, or text.size(). Every record line of a text image passes it,
// so it takes eight characters at a time.
std::size_t firstNonHexDigit(std::string_view text, std::size_t from) noexcept;

} // namespace eprom
