#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace eprom {

// A linker's COFF output: what the GNU linkers for the Z80 and the H8/300
// family write (binutils-z80, binutils-h8300-hms), and others of their age.
// It is no ROM image as it stands: its headers and symbols lie around the
// code, and only that toolchain's objcopy knows its sections. So it is told
// by its file header (a machine's magic number in the first two bytes, then
// a section count and an optional header size that a real header has) and
// refused with the command that converts it.
struct CoffFile {
    std::string_view machine; // "Z80", "H8/300"
    std::string_view objcopy; // that toolchain's objcopy
};

// The COFF file that `head` (a file's first bytes, at least its 20-byte
// header) starts, or none.
std::optional<CoffFile> coffFileOf(std::string_view head);

// "NAME is a COFF file for the Z80, not a ROM image: convert it with
// `z80-unknown-coff-objcopy -O ihex NAME NAME.hex`", for a file named
// `name` (as the user gave it) holding `coff`.
std::string coffAdvice(std::string_view name, const CoffFile& coff);
// The command alone: "z80-unknown-coff-objcopy -O ihex NAME NAME.hex".
std::string coffCommand(std::string_view name, const CoffFile& coff);

} // namespace eprom
