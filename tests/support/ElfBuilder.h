#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace eprom::test {

// Writes small ELF files field by field, 32- or 64-bit, in either byte
// order: the file header at 0, the program headers after it, the section
// headers after those (or after the body, as GNU ld puts them), and `body`
// from kBodyAt on, where the segments' and sections' offsets point.
struct ElfBuilder {
    static constexpr std::uint64_t kBodyAt = 0x200;
    struct Segment {
        std::uint32_t type = 1; // PT_LOAD
        std::uint64_t offset = kBodyAt, vaddr = 0, paddr = 0, filesz = 0, memsz = 0;
    };
    struct Section {
        std::uint32_t type = 1;  // PROGBITS; 8: NOBITS
        std::uint64_t flags = 2; // SHF_ALLOC
        std::uint64_t addr = 0, offset = kBodyAt, size = 0;
    };

    bool wide = false;      // ELF64
    bool big = false;       // big-endian
    std::uint16_t type = 2; // ET_EXEC
    std::uint16_t machine = 0; // 0: x86-64 for ELF64, 68000 for ELF32; 83: AVR
    bool sectionsLast = false;
    std::vector<Segment> segments;
    std::vector<Section> sections;
    // The sections' names, in their order; where there are any, the file
    // gets a names' table as its last section.
    std::vector<std::string> names;
    std::string body;

    std::string build() const
    {
        if (names.empty())
            return buildAsIs();
        // The names' table after the body, as the last section; each
        // section's sh_name is its place in it.
        ElfBuilder named = *this;
        std::string table(1, '\0');
        std::vector<std::uint64_t> at;
        for (std::size_t i = 0; i < sections.size(); ++i) {
            at.push_back(table.size());
            table += (i < names.size() ? names[i] : std::string()) + '\0';
        }
        named.sections.push_back({3, 0, 0, kBodyAt + body.size(), table.size()});
        at.push_back(table.size());
        table += std::string(".shstrtab") + '\0';
        named.body += table;
        std::string out = named.buildAsIs();
        const std::uint64_t shoff = named.sectionsLast ? kBodyAt + named.body.size()
                                                       : (wide ? 64 : 52) + (wide ? 56 : 32) * segments.size();
        for (std::size_t i = 0; i < at.size(); ++i)
            named.put(out, shoff + i * (wide ? 64 : 40), at[i], 4);
        named.put(out, wide ? 62 : 50, at.size() - 1, 2);
        return out;
    }

    std::string buildAsIs() const
    {
        const std::uint64_t ehsize = wide ? 64 : 52, phsize = wide ? 56 : 32, shsize = wide ? 64 : 40;
        const std::uint64_t phoff = ehsize;
        const std::uint64_t shoff = sectionsLast ? kBodyAt + body.size() : phoff + phsize * segments.size();
        std::string out(sectionsLast ? shoff + shsize * sections.size() : kBodyAt + body.size(), '\0');
        out.replace(kBodyAt, body.size(), body);
        out.replace(0, 4, "\x7F"
                          "ELF");
        out[4] = wide ? 2 : 1;
        out[5] = big ? 2 : 1;
        out[6] = 1;
        const unsigned w = wide ? 8 : 4;
        put(out, 16, type, 2);
        put(out, 18, machine != 0 ? machine : wide ? 62 : 4, 2); // x86-64, or 68000
        put(out, 20, 1, 4);
        put(out, wide ? 32 : 28, segments.empty() ? 0 : phoff, w);
        put(out, wide ? 40 : 32, sections.empty() ? 0 : shoff, w);
        put(out, wide ? 52 : 40, ehsize, 2);
        put(out, wide ? 54 : 42, phsize, 2);
        put(out, wide ? 56 : 44, segments.size(), 2);
        put(out, wide ? 58 : 46, shsize, 2);
        put(out, wide ? 60 : 48, sections.size(), 2);
        for (std::size_t i = 0; i < segments.size(); ++i) {
            const Segment& s = segments[i];
            const std::uint64_t at = phoff + i * phsize;
            put(out, at, s.type, 4);
            put(out, at + (wide ? 8 : 4), s.offset, w);
            put(out, at + (wide ? 16 : 8), s.vaddr, w);
            put(out, at + (wide ? 24 : 12), s.paddr, w);
            put(out, at + (wide ? 32 : 16), s.filesz, w);
            put(out, at + (wide ? 40 : 20), s.memsz, w);
        }
        for (std::size_t i = 0; i < sections.size(); ++i) {
            const Section& s = sections[i];
            const std::uint64_t at = shoff + i * shsize;
            put(out, at + 4, s.type, 4);
            put(out, at + 8, s.flags, w);
            put(out, at + (wide ? 16 : 12), s.addr, w);
            put(out, at + (wide ? 24 : 16), s.offset, w);
            put(out, at + (wide ? 32 : 20), s.size, w);
        }
        return out;
    }

    // One loadable segment of `bytes` at load address `paddr` (run address
    // `vaddr`), the whole body.
    static ElfBuilder oneSegment(const std::string& bytes, std::uint64_t paddr, std::uint64_t vaddr, bool wide,
                                 bool big)
    {
        ElfBuilder elf;
        elf.wide = wide;
        elf.big = big;
        elf.body = bytes;
        elf.segments.push_back({1, kBodyAt, vaddr, paddr, bytes.size(), bytes.size()});
        return elf;
    }

private:
    void put(std::string& out, std::uint64_t at, std::uint64_t value, unsigned bytes) const
    {
        for (unsigned i = 0; i < bytes; ++i) {
            const unsigned shift = 8 * (big ? bytes - 1 - i : i);
            out[at + i] = static_cast<char>((value >> shift) & 0xFF);
        }
    }
};

} // namespace eprom::test
