#pragma once

#include <cstdio>
#include <initializer_list>
#include <string>

namespace eprom::test {

// Text image records, made as the tools write them: Intel HEX and Motorola
// S-records with their checksums, from a body of hex digits or from an
// address and a run of byte values, and the lines of an image joined.

// The sum of the bytes that hex digits spell, modulo 256.
inline unsigned byteSum(const std::string& digits)
{
    unsigned sum = 0;
    for (std::size_t at = 0; at + 1 < digits.size(); at += 2)
        sum += static_cast<unsigned>(std::stoul(digits.substr(at, 2), nullptr, 16));
    return sum & 0xFF;
}

inline std::string hex2(unsigned value)
{
    char text[3];
    std::snprintf(text, sizeof text, "%02X", value & 0xFF);
    return text;
}

// An Intel HEX record ":" + body + its checksum (plus `delta`: a wrong one).
inline std::string ihex(const std::string& body, int delta = 0)
{
    return ":" + body + hex2(0x100 - byteSum(body) + static_cast<unsigned>(delta));
}

// An S-record "S" + type + body + its checksum (plus `delta`: a wrong one).
inline std::string srec(char type, const std::string& body, int delta = 0)
{
    return std::string("S") + type + body + hex2(~byteSum(body) + static_cast<unsigned>(delta));
}

// The hex digits of `count` bytes valued start, start+1, ...
inline std::string byteRun(int count, int start)
{
    std::string digits;
    for (int i = 0; i < count; ++i)
        digits += hex2(static_cast<unsigned>(start + i));
    return digits;
}

// An Intel HEX record of `count` bytes valued start, start+1, ... at
// `address` (of type `type`, a data record unless told).
inline std::string ihex(int address, int count, int start = 0, const char* type = "00")
{
    char head[16];
    std::snprintf(head, sizeof head, "%02X%04X%s", count & 0xFF, address & 0xFFFF, type);
    return ihex(head + byteRun(count, start));
}

// An S-record of type `type` with an address of `addressDigits` hex digits
// (4 for S1/S9, 6 for S2/S8, 8 for S3/S7) and `count` bytes valued start,
// start+1, ...
inline std::string srec(char type, int addressDigits, long address, int count, int start = 0)
{
    char head[24];
    std::snprintf(head, sizeof head, "%02X%0*lX", (count + addressDigits / 2 + 1) & 0xFF, addressDigits, address);
    return srec(type, head + byteRun(count, start));
}

// The lines of a text image, each ended with `end`.
inline std::string joined(std::initializer_list<std::string> lines, const std::string& end = "\r\n")
{
    std::string out;
    for (const auto& line : lines)
        out += line + end;
    return out;
}

} // namespace eprom::test
