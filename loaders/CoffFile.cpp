/*
 * Recognises a COFF file by its first 20 bytes and words the advice for converting it.
 * coffFileOf() matches the magic, then checks two header fields in that machine's byte order,
 * since two bytes alone could also start a plain image. The advice and the command both take the
 * output name from hexName(), so they agree on it.
 */
#include "loaders/CoffFile.h"

#include <cstdint>

namespace eprom {

namespace {

struct Machine {
    unsigned char magic[2]; // as the file's first two bytes
    bool bigEndian;
    CoffFile file;
};

constexpr Machine kMachines[] = {
    {{0x5A, 0x80}, false, {"Z80", "z80-unknown-coff-objcopy"}},
    {{0x83, 0x00}, true, {"H8/300", "h8300-hitachi-coff-objcopy"}},
    {{0x83, 0x01}, true, {"H8/300H", "h8300-hitachi-coff-objcopy"}},
    {{0x83, 0x02}, true, {"H8S", "h8300-hitachi-coff-objcopy"}},
};

constexpr std::size_t kHeaderBytes = 20; // f_magic to f_flags
constexpr std::uint32_t kMostSections = 256;
constexpr std::uint32_t kMostOptionalHeader = 256; // an a.out header is 28

std::uint32_t field(std::string_view head, std::size_t at, bool big)
{
    // Through unsigned char, or a byte from 0x80 up could be sign-extended and spoil the OR.
    const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(head[i])); };
    return big ? (byte(at) << 8) | byte(at + 1) : byte(at) | (byte(at + 1) << 8);
}

} // namespace

std::optional<CoffFile> coffFileOf(std::string_view head)
{
    if (head.size() < kHeaderBytes)
        return std::nullopt;
    for (const Machine& m : kMachines) {
        if (static_cast<unsigned char>(head[0]) != m.magic[0] || static_cast<unsigned char>(head[1]) != m.magic[1])
            continue;
        const std::uint32_t sections = field(head, 2, m.bigEndian);
        const std::uint32_t optional = field(head, 16, m.bigEndian);
        // No other row has the same magic, so the search can end here.
        if (sections == 0 || sections > kMostSections || optional > kMostOptionalHeader)
            return std::nullopt;
        return m.file;
    }
    return std::nullopt;
}

namespace {

// Where the conversion goes: the name with ".hex" for its ending, never the
// file itself (a COFF file named as an Intel HEX one).
std::string hexName(const std::string& file)
{
    std::string hex = file;
    const std::size_t slash = hex.rfind('/');
    const std::size_t dot = hex.rfind('.');
    // The dot must be in the last path component and not begin it: "dir.d/prog" and "dir/.prog"
    // are only appended to. Without a slash, npos + 1 wraps to 0, so the same test spares ".prog".
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash) && dot > (slash + 1))
        hex.erase(dot);
    hex += ".hex";
    // "a.hex" would map to itself, so it becomes "a.hex.hex".
    return hex == file ? file + ".hex" : hex;
}

} // namespace

std::string coffCommand(std::string_view name, const CoffFile& coff)
{
    const std::string file(name);
    return std::string(coff.objcopy) + " -O ihex " + file + " " + hexName(file);
}

std::string coffAdvice(std::string_view name, const CoffFile& coff)
{
    const std::string file(name);
    return file + " is a COFF file for the " + std::string(coff.machine) + ", not a ROM image: convert it with `" +
           coffCommand(name, coff) + "`, then load " + hexName(file);
}

} // namespace eprom
