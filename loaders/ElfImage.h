#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace eprom {

// The ROM image in a linker's ELF output, as objcopy -O ihex/binary takes
// it: the bytes that the file's loadable segments (PT_LOAD) carry, each
// placed at its physical (load) address, p_paddr, not at the address the
// program runs at. avr-gcc's .data runs at 0x800100 in RAM but lies in the
// flash right after .text, where the start-up code copies it from: the ROM
// holds it there. Zero-filled memory (.bss, p_memsz beyond p_filesz) has no
// bytes in the file and writes nothing.
//
// Where the file has section headers, only the bytes of its allocated
// sections with contents are taken from a segment, as objcopy does: GNU ld
// puts the ELF header, the program headers and page padding into the first
// segment when they fit below the code (a 68000 program linked at 0x1000
// has a segment from 0 with the header in it), and those bytes are no part
// of the ROM. Without section headers (a stripped file) each segment is
// taken whole. Like objcopy, a file whose segments all give 0 as their
// physical address is placed by the sections' own addresses, as some
// linkers write only those.
//
// A reader of the file header and the program and section headers of our
// own, for 32- and 64-bit files of either byte order: every field is read
// with its bounds checked against the bytes given, and every sum that could
// overflow is checked before it is made.
//
// Not every allocated section is ROM. avr-gcc puts EEPROM data (EEMEM) in
// .eeprom at 0x810000, the fuse bytes (FUSES) in .fuse at 0x820000, then
// .lock and .signature: a device programmer writes those to other memories
// of the chip, and avr-objcopy users leave them out of a flash image with
// -R. They are left out here too, and so is any piece whose load address
// lies outside every 64 KiB window (128 KiB under the halved lane rule,
// where a ROM pair holds twice as much) that holds the program's code: the
// emulator holds one such window, and anything elsewhere would land on the
// code's addresses. Each piece left out is said. `--section` and
// `--remove-section` (objcopy's -j and -R) choose by hand.
struct ElfPiece {
    std::uint64_t offset = 0;  // in the file
    std::uint64_t size = 0;    // bytes, never 0
    std::uint64_t address = 0; // the load address of the first
    bool operator==(const ElfPiece&) const = default;
};

// The sections to load, when the user chose: `only` alone where it names
// any (objcopy -j), never those in `removed` (objcopy -R). A section named
// in `only` is loaded wherever it lies. `halved`: the lane rule that puts
// 128 KiB of the image into a ROM pair.
struct ElfChoice {
    std::vector<std::string> only;
    std::vector<std::string> removed;
    bool halved = false;
};

struct ElfLayout {
    // Set: the file is no image that can be loaded, and why, as the end of
    // a sentence that starts with the file's name ("is an object file that
    // is not linked yet"). Nothing may be written then.
    std::string refusal;
    // The bytes to write, in the order of the program headers.
    std::vector<ElfPiece> pieces;
    // What each piece is, for messages: "section .text", or "segment 1"
    // where the file has no section headers.
    std::vector<std::string> names;
    // Segments that cannot be loaded (outside the file, sizes that
    // overflow), each a sentence of its own; the pieces are the others.
    std::vector<std::string> problems;
    // Pieces that are no ROM and were left out by rule (EEPROM data, fuses,
    // bytes outside the code's window), each a sentence of its own: said,
    // but the image is as its linker meant it.
    std::vector<std::string> leftOut;
    // How many bytes of the file its headers and every loadable segment
    // need, as far as the bytes given tell (a header cut short tells only
    // the header's size). A file shorter than that is one still being
    // written, or cut.
    std::uint64_t extent = 0;
    // The first bytes are the ELF magic: an ELF file, whole or not.
    bool elf = false;
};

// The layout of the ELF file `data`, as `choice` asks. `data` is the whole
// file; anything that the headers place beyond its end is a refusal or a
// problem.
ElfLayout readElfLayout(std::string_view data, const ElfChoice& choice = {});

// Whether `data` is an ELF file that is whole: its headers and every
// loadable segment lie within it. A file that is not ELF is whole.
bool elfIsWhole(std::string_view data);

} // namespace eprom
