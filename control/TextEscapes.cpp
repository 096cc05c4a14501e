/*
 * Turns arbitrary bytes, such as file names, into text for JSON or for one line of a message. Both
 * writers walk the input with utf8SequenceAt, copy a well-formed sequence whole and escape a
 * malformed byte alone, so no byte is dropped. No state is kept between calls.
 */
#include "control/TextEscapes.h"

#include <cstdio>

namespace eprom {

namespace {

unsigned char byteAt(std::string_view text, std::size_t i)
{
    // Where char is signed, 0xFF would read as -1, fail the range tests and print wrongly as
    // octal.
    return static_cast<unsigned char>(text[i]);
}

bool isControl(unsigned char c)
{
    return c < 0x20 || c == 0x7F;
}

// Whether `name` is written as it is: no control character, and UTF-8
// throughout.
bool plain(std::string_view name)
{
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t length = utf8SequenceAt(name.substr(i));
        // Testing the first byte is enough: the later bytes of a sequence are all 0x80 or above.
        if (length == 0 || isControl(byteAt(name, i)))
            return false;
        i += length;
    }
    return true;
}

// One byte inside $'...': the C escape where bash has one, else three
// octal digits, as coreutils writes them.
std::string dollarEscape(unsigned char c)
{
    switch (c) {
    case '\a': return "\\a";
    case '\b': return "\\b";
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\v': return "\\v";
    case '\f': return "\\f";
    case '\r': return "\\r";
    }
    char octal[8];
    std::snprintf(octal, sizeof octal, "\\%03o", static_cast<unsigned>(c));
    return octal;
}

} // namespace

std::size_t utf8SequenceAt(std::string_view text)
{
    if (text.empty())
        return 0;
    const unsigned char lead = byteAt(text, 0);
    if (lead < 0x80)
        return 1;
    // The lead byte fixes the length and the range of the second byte, which
    // rules out overlong forms, surrogates and code points past U+10FFFF.
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // C0 and C1 are left out because they could only encode values below 0x80, which take one
    // byte.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The size test comes first, so a sequence cut off at the end is never read past.
    if (text.size() < length || byteAt(text, 1) < low || byteAt(text, 1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if ((byteAt(text, i) & 0xC0) != 0x80)
            return 0;
    return length;
}

std::string jsonString(std::string_view text)
{
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = byteAt(text, i);
        const std::size_t length = utf8SequenceAt(text.substr(i));
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || length == 0) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(c));
            out += escape;
        } else {
            out.append(text.substr(i, length));
        }
        i += length == 0 ? 1 : length;
    }
    return out + "\"";
}

std::string shellQuoted(std::string_view name)
{
    // An empty name also returns here, so the loop below runs at least once and leaves a quote
    // open.
    if (plain(name))
        return std::string(name);
    std::string out;
    bool quoted = false;  // inside '...'
    bool escaped = false; // inside $'...'
    for (std::size_t i = 0; i < name.size();) {
        const unsigned char c = byteAt(name, i);
        const std::size_t length = utf8SequenceAt(name.substr(i));
        if (length == 0 || isControl(c)) {
            // Closes an open '...' run; directly after another escape nothing is added, and both
            // share one $'...'.
            if (quoted || out.empty())
                out += quoted ? "'" : "''"; // coreutils opens a name with ''
            if (!escaped)
                out += "$'";
            quoted = false;
            escaped = true;
            out += dollarEscape(c);
            ++i;
            continue;
        }
        if (escaped)
            out += "'";
        escaped = false;
        if (!quoted)
            out += "'";
        quoted = true;
        // Single quotes cannot hold a quote, so the run is closed, \' written and the run
        // reopened: a'b becomes 'a'\''b'.
        if (c == '\'')
            out += "'\\''";
        else
            out.append(name.substr(i, length));
        i += length;
    }
    // One quote closes whichever form is open, '...' or $'...'.
    return out + "'";
}

} // namespace eprom
