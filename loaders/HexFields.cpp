/*
 * Reads hex digits from record text with three degrees of tolerance, all resting on
 * hexDigitValue's idea of a digit. Hex4dig yields a value whatever it meets and marks the bad
 * positions, strictHexBytes refuses the text at the first fault, and firstNonHexDigit only finds
 * where the fault is. The last tests eight characters at once inside a 64-bit word and falls back
 * to single characters.
 */
#include "loaders/HexFields.h"

#include <cstring>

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
    // The weight grows past a bad digit too, so digits further left keep their place. "1G34" gives
    // 4, then 0x34, then 0 with bit 1 set, then 0x1000.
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
    // An odd length returns before this and leaves `bytes` untouched, while a bad pair leaves it
    // partly filled; use it only after true. Empty text returns true with a count of 0.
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

namespace eprom {

namespace {

// Per byte of `x`, 0x80 where the byte is at least `low` (bytes below 0x80).
constexpr std::uint64_t kOnes = 0x0101010101010101u;
constexpr std::uint64_t kHigh = 0x8080808080808080u;

// For '0' each byte gets 0x50 added: 0x2F becomes 0x7F, 0x30 becomes 0x80. Bytes below 0x80 cannot
// carry into their neighbour.
constexpr std::uint64_t atLeast(std::uint64_t x, unsigned low)
{
    return (x + (0x80u - low) * kOnes) & kHigh;
}

// ... at most `high`.
constexpr std::uint64_t atMost(std::uint64_t x, unsigned high)
{
    return ~(x + (0x7Fu - high) * kOnes) & kHigh;
}

// Whether the eight characters of `x` are all hex digits: 0-9, or A-F in
// either case (setting bit 5 makes A-F a-f and moves nothing else there).
constexpr bool allHexDigits(std::uint64_t x)
{
    if ((x & kHigh) != 0)
        return false;
    const std::uint64_t lower = x | 0x2020202020202020u;
    // Digits are tested on `x` itself: with bit 5 set, the control character 0x10 would pass as
    // '0'.
    const std::uint64_t digit = atLeast(x, '0') & atMost(x, '9');
    const std::uint64_t letter = atLeast(lower, 'a') & atMost(lower, 'f');
    return (digit | letter) == kHigh;
}
static_assert(allHexDigits(0x3938373633323130u) && allHexDigits(0x6665646361424146u));
static_assert(!allHexDigits(0x3938373633323147u) && !allHexDigits(0x393837363332312Fu) &&
              !allHexDigits(0x3938373633323160u) && !allHexDigits(0x39383736333232B0u));

} // namespace

std::size_t firstNonHexDigit(std::string_view text, std::size_t from) noexcept
{
    std::size_t at = from;
    for (; at + 8 <= text.size(); at += 8) {
        std::uint64_t eight;
        // memcpy allows any alignment, and byte order does not matter, as all eight bytes get the
        // same test.
        std::memcpy(&eight, text.data() + at, 8);
        if (!allHexDigits(eight))
            break;
    }
    // Finds the exact place within the eight that failed, or goes through the last few characters.
    while (at < text.size() && hexDigitValue(text[at]) >= 0)
        ++at;
    return at < text.size() ? at : text.size();
}

} // namespace eprom
