#include "loaders/HexFields.h"
#include "loaders/LoadHost.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace eprom::test {
namespace {

TEST(Hex2dig, DigitsAndNonDigits)
{
    struct Case {
        std::string_view text;
        int value;
        // clang-format off
    } const cases[] = {
        {"7f", 127}, {"7F", 127}, {"G1", 1}, {"1G", 16}, {" 5", 5}, {"ff", 255},
        {"00", 0},   {"a", 160},  {"", 0},   {"123", 18}, {"-1", 1},
        // Bytes above 0x7F (a Latin-1 or UTF-8 text) are no digits either.
        {"\xC6" "1", 1}, {"1\xC6", 16}, {"\xFF\xFF", 0}, {"\x80" "0", 0},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(Hex2dig(c.text), c.value) << '"' << c.text << '"';
}

TEST(Hex4dig, ValuesReportsAndOffsetReset)
{
    // Reports come from the last character to the first; only the fourth
    // position's text ends in a blank. Every report resets the offset field.
    const std::string plain = "Offset Adress Error";
    const std::string last = "Offset Adress Error ";
    struct Case {
        std::string_view text;
        int value;
        std::vector<std::string> boxes;
        // clang-format off
    } const cases[] = {
        {"1a2B", 0x1A2B, {}},
        {"0000 ", 0, {}},
        {"ffff ", 0xFFFF, {}},
        {"12345", 0x1234, {}},
        {"12G4", 0x1200, {plain}},
        {"12X4 ", 0x1200, {plain}},
        {"123G", 0x1230, {last}},
        {"GGGG", 0, {last, plain, plain, plain}},
        {"G234", 0, {plain}},
        {"12", 0x1200, {last, plain}},
        {"", 0, {last, plain, plain, plain}},
        {"1 3 ", 0x1000, {last, plain}},
    };
    // clang-format on
    for (const auto& c : cases) {
        RecordingHost host;
        host.offset = "9999 ";
        const HexField field = Hex4dig(c.text);
        reportBadDigits(field, host);
        EXPECT_EQ(field.value, c.value) << '"' << c.text << '"';
        EXPECT_EQ(host.boxes, c.boxes) << '"' << c.text << '"';
        EXPECT_EQ(host.offset, c.boxes.empty() ? "9999 " : "0000") << '"' << c.text << '"';
    }
}

} // namespace
} // namespace eprom::test

namespace eprom::test {
namespace {

// Eight characters at a time, and one at a time after them: every length,
// every place of the first bad character, and the characters on either
// side of each range of digits.
TEST(FirstNonHexDigit, FindsTheFirstBadCharacterAnywhere)
{
    const std::string digits = "0123456789abcdefABCDEF0123456789";
    const char bad[] = {'/', ':', '@', 'G', '`', 'g', ' ', '\0', '\r', static_cast<char>(0x80), static_cast<char>(0xB0),
                        static_cast<char>(0xFF)};
    for (std::size_t length = 0; length <= digits.size(); ++length) {
        const std::string text = digits.substr(0, length);
        EXPECT_EQ(firstNonHexDigit(text, 0), length);
        for (std::size_t at = 0; at < length; ++at)
            for (const char c : bad) {
                std::string wrong = text;
                wrong[at] = c;
                for (std::size_t from = 0; from <= at; from += 3)
                    ASSERT_EQ(firstNonHexDigit(wrong, from), at) << "length " << length << ", '" << c << "' at " << at;
                EXPECT_EQ(firstNonHexDigit(wrong, at + 1), length);
            }
    }
}

} // namespace
} // namespace eprom::test
