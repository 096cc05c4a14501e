// A linker's ELF output as an image: the bytes of its loadable segments at
// their load addresses, what is no image said and not loaded, and files cut
// or broken read without a byte outside them.
#include "loaders/ElfImage.h"
#include "support/ElfBuilder.h"
#include "support/LoadFixture.h"

#include <gtest/gtest.h>

namespace eprom::test {
namespace {

using Piece = ElfPiece;

// Two segments: code whose load and run addresses agree, and initialised
// data that runs in RAM (0x800100) but lies in the ROM after the code, as
// avr-gcc links it; then zero-filled memory with no bytes in the file.
ElfBuilder codeAndData(bool wide, bool big)
{
    ElfBuilder elf;
    elf.wide = wide;
    elf.big = big;
    elf.body = std::string("\x0C\x94\x34\x00\xAA\xBB", 6) + "\x11\x22\x33\x44";
    elf.segments = {{1, ElfBuilder::kBodyAt, 0x0, 0x0, 6, 6},
                    {1, ElfBuilder::kBodyAt + 6, 0x800100, 0xA6, 4, 4},
                    {1, ElfBuilder::kBodyAt + 10, 0x800104, 0x800104, 0, 8}};
    return elf;
}

TEST(ElfImage, SegmentsAtTheirLoadAddressesInEveryClassAndOrder)
{
    for (const bool wide : {false, true})
        for (const bool big : {false, true}) {
            SCOPED_TRACE(std::string(wide ? "ELF64 " : "ELF32 ") + (big ? "big-endian" : "little-endian"));
            const std::string file = codeAndData(wide, big).build();
            const ElfLayout layout = readElfLayout(file);
            EXPECT_EQ(layout.refusal, "");
            EXPECT_TRUE(layout.problems.empty());
            const std::vector<Piece> expected = {{ElfBuilder::kBodyAt, 6, 0x0}, {ElfBuilder::kBodyAt + 6, 4, 0xA6}};
            EXPECT_EQ(layout.pieces, expected);
            EXPECT_TRUE(elfIsWhole(file));
        }
}

// GNU ld puts the file's own headers into the first segment when they fit
// below the code: only the sections' bytes are the image. A file whose
// segments all give 0 as load address is placed by the sections' own.
TEST(ElfImage, SectionsPickTheImageOutOfTheSegments)
{
    ElfBuilder headers;
    headers.body = std::string(0x20, '\0') + "CODE";
    headers.segments = {{1, 0, 0xF7E000, 0xF7E000, ElfBuilder::kBodyAt + 0x24, ElfBuilder::kBodyAt + 0x24}};
    headers.sections = {{1, 6, 0xF7E220, ElfBuilder::kBodyAt + 0x20, 4}, {8, 3, 0xF7E230, 0, 0x40}};
    EXPECT_EQ(readElfLayout(headers.build()).pieces, (std::vector<Piece>{{ElfBuilder::kBodyAt + 0x20, 4, 0xF7E220}}));

    ElfBuilder zeroLoads = ElfBuilder::oneSegment("ABCD", 0, 0x4000, true, false);
    zeroLoads.sections = {{1, 2, 0x4002, ElfBuilder::kBodyAt + 2, 2}};
    EXPECT_EQ(readElfLayout(zeroLoads.build()).pieces, (std::vector<Piece>{{ElfBuilder::kBodyAt + 2, 2, 0x4002}}));
}

TEST(ElfImage, WhatIsNoImageIsSaid)
{
    const std::string good = codeAndData(true, false).build();
    ElfBuilder object = codeAndData(false, true);
    object.type = 1;
    ElfBuilder bssOnly;
    bssOnly.segments = {{1, ElfBuilder::kBodyAt, 0x100, 0x100, 0, 0x40}};
    ElfBuilder pastTheEnd = codeAndData(false, false);
    pastTheEnd.segments[1].offset = 0x10000;
    ElfBuilder allPastTheEnd = ElfBuilder::oneSegment("AB", 0, 0, false, false);
    allPastTheEnd.segments[0].filesz = 0x1000;
    ElfBuilder overflowing = codeAndData(true, true);
    overflowing.segments[1].filesz = ~std::uint64_t{0} - 0x100;
    ElfBuilder topOfMemory = ElfBuilder::oneSegment("ABCD", 0xFFFFFFFE, 0xFFFFFFFE, false, true);
    std::string tableOverflow = good;
    for (int i = 32; i < 40; ++i)
        tableOverflow[i] = '\xFF'; // e_phoff
    ElfBuilder sectionsCut = codeAndData(true, false);
    sectionsCut.sections = {{1, 6, 0, ElfBuilder::kBodyAt, 6}};
    const std::string withSections = sectionsCut.build();
    struct Case {
        const char* what;
        std::string file;
        std::string refusal;  // its start; empty: none
        std::string problem;  // the first problem's part; empty: none
        std::size_t pieces;   // loaded all the same
        bool whole;           // for the watch
        // clang-format off
    } const cases[] = {
        {"a relocatable object", object.build(), "is an object file that is not linked yet", "", 0, true},
        {"only zero-filled memory", bssOnly.build(), "has no loadable bytes", "", 0, true},
        {"no ELF at all", "\x7F" "ELG and more", "is not an ELF file", "", 0, true},
        {"cut inside the magic", std::string("\x7F" "EL", 3), "ends inside its ELF header (3 of 16 bytes)", "", 0,
         false},
        {"cut inside the ELF header", good.substr(0, 40), "ends inside its ELF header (40 of 64 bytes)", "", 0, false},
        {"cut inside the program headers", good.substr(0, 100), "ends inside its program headers (100 of 232",
         "", 0, false},
        {"cut inside the section headers", withSections.substr(0, 240), "ends inside its section headers", "", 0,
         false},
        {"program headers at an offset that overflows", tableOverflow, "has 3 program headers at offset "
         "0xFFFFFFFFFFFFFFFF: their size overflows", "", 0, true},
        {"a segment past the end", pastTheEnd.build(), "", "segment 1 (0x4 bytes at file offset 0x10000) lies past "
         "the end of the file (522 bytes): not loaded", 1, false},
        {"the only segment past the end", allPastTheEnd.build(), "", "lies past the end of the file", 0, false},
        {"a size that overflows", overflowing.build(), "", "segment 1 (0xFFFFFFFFFFFFFEFF bytes at file offset "
         "0x206) has a size that overflows: not loaded", 1, true},
        {"past the top of 32-bit memory", topOfMemory.build(), "", "runs past the top of the address space", 0,
         true},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ElfLayout layout = readElfLayout(c.file);
        EXPECT_EQ(layout.refusal.substr(0, c.refusal.size()), c.refusal);
        EXPECT_EQ(layout.refusal.empty(), c.refusal.empty()) << layout.refusal;
        const std::string problem = layout.problems.empty() ? "" : layout.problems.front();
        EXPECT_EQ(problem.empty(), c.problem.empty()) << problem;
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        EXPECT_EQ(layout.pieces.size(), c.pieces);
        EXPECT_EQ(elfIsWhole(c.file), c.whole);
    }
}

// Every cut of a file is one still being written, and is read without a
// byte outside it (the sanitizers' build checks that).
TEST(ElfImage, EveryCutOfAFileIsUnfinished)
{
    ElfBuilder elf = codeAndData(false, true);
    elf.sections = {{1, 6, 0, ElfBuilder::kBodyAt, 6}, {1, 3, 0x800100, ElfBuilder::kBodyAt + 6, 4}};
    // The section headers last, as a linker writes them.
    std::string file = elf.build();
    for (std::size_t size = 0; size < file.size(); ++size) {
        const std::string cut = file.substr(0, size);
        EXPECT_FALSE(elfIsWhole(cut)) << size;
        (void)readElfLayout(cut);
    }
    EXPECT_TRUE(elfIsWhole(file));
}

// The load: what is no image writes nothing and fails; a broken segment
// beside good ones is said after the good ones are written.
TEST(ElfImage, TheLoadWritesTheGoodSegmentsAndSaysTheRest)
{
    {
        LoadFixture f;
        ElfBuilder object = codeAndData(false, false);
        object.type = 1;
        EXPECT_EQ(f.load(object.build(), FileFormat::Elf, ByteLane::AllBytes, 0), RunEnd::ReadFailed);
        ASSERT_EQ(f.host.errors.size(), 1u);
        EXPECT_EQ(f.host.errors[0], f.host.file + " is an object file that is not linked yet");
        EXPECT_TRUE(f.written().empty());
        EXPECT_EQ(f.host.status, "Busy");
    }
    {
        LoadFixture f;
        ElfBuilder elf = codeAndData(false, false);
        elf.segments[0].offset = 0x9000;
        EXPECT_EQ(f.load(elf.build(), FileFormat::Elf, ByteLane::AllBytes, 0x1000), RunEnd::Completed);
        EXPECT_EQ(f.written(), (std::map<int, int>{{0x10A6, 0x11}, {0x10A7, 0x22}, {0x10A8, 0x33}, {0x10A9, 0x44}}));
        ASSERT_EQ(f.host.boxes.size(), 1u);
        EXPECT_EQ(f.host.boxes[0], f.host.file + ": segment 0 (0x6 bytes at file offset 0x9000) lies past the end of "
                                                 "the file (522 bytes): not loaded");
        EXPECT_EQ(f.host.status, "Offset = 0000 H  End Of Elf File");
    }
    {
        LoadFixture f;
        ElfBuilder elf = codeAndData(false, false);
        elf.segments[0].offset = elf.segments[1].offset = 0x9000;
        EXPECT_EQ(f.load(elf.build(), FileFormat::Elf, ByteLane::OddBytes, 0), RunEnd::ReadFailed);
        ASSERT_EQ(f.host.errors.size(), 1u);
        EXPECT_NE(f.host.errors[0].find(": nothing loaded: segment 0 "), std::string::npos) << f.host.errors[0];
        EXPECT_TRUE(f.written().empty());
    }
}

// Under the halved rule each byte goes by its full load address, as the
// 32-bit records' do: a 68000 program at 0xF80000, odd lane.
TEST(ElfImage, HalvedLanesByTheFullLoadAddress)
{
    LoadFixture f;
    f.loader.setLaneAddress(LaneAddress::Halved);
    const std::string file = ElfBuilder::oneSegment("\x4E\x71\x4E\x75", 0xF80010, 0xF80010, false, true).build();
    EXPECT_EQ(f.load(file, FileFormat::Elf, ByteLane::OddBytes, 0x0100), RunEnd::Completed);
    EXPECT_EQ(f.written(), (std::map<int, int>{{0x0108, 0x71}, {0x0109, 0x75}}));
    EXPECT_EQ(f.host.status, "Offset = 0000 H  End Of ElfFile Odd");
}

} // namespace
} // namespace eprom::test

namespace eprom::test {
namespace {

struct Area {
    const char* name;
    std::uint64_t flags; // 2: allocated; 6: allocated code
    std::uint64_t address;
    std::uint64_t size = 4;
};

// One segment per area, each holding that area's section (of four bytes
// unless said), as avr-gcc links an image with EEPROM data and fuses.
std::string linked(const std::vector<Area>& areas, std::uint16_t machine)
{
    ElfBuilder elf;
    elf.machine = machine;
    for (std::size_t i = 0; i < areas.size(); ++i) {
        const std::uint64_t offset = ElfBuilder::kBodyAt + elf.body.size();
        elf.body += std::string(areas[i].size, static_cast<char>('A' + i));
        elf.segments.push_back({1, offset, areas[i].address, areas[i].address, areas[i].size, areas[i].size});
        elf.sections.push_back({1, areas[i].flags, areas[i].address, offset, areas[i].size});
        elf.names.emplace_back(areas[i].name);
    }
    return elf.build();
}

// What is no ROM stays out and is said, with the way to have it anyway;
// what the user names by hand is loaded or left out as named.
TEST(ElfImage, SectionsThatAreNoRomAreLeftOutAndSaid)
{
    const std::vector<Area> avr = {{".text", 6, 0x0}, {".data", 2, 0xA6}, {".eeprom", 2, 0x810000},
                                   {".fuse", 2, 0x820000}};
    const std::vector<Area> far = {{".text", 6, 0x10000}, {".rodata", 2, 0x1F000}, {".high", 2, 0x30000},
                                   {".low", 2, 0x8000}};
    struct Case {
        const char* what;
        std::vector<Area> areas;
        std::uint16_t machine;
        ElfChoice choice;
        std::vector<std::string> loaded;
        std::vector<std::string> leftOut; // words each note holds, in order
        std::vector<std::string> problems;
    };
    const Case cases[] = {
        {"avr-gcc's EEPROM data and fuses", avr, 83, {}, {"section .text", "section .data"},
         {"section .eeprom (0x4 bytes at load address 0x810000) holds the AVR's EEPROM data, no ROM: left out "
          "(--section .eeprom loads it)",
          "section .fuse (0x4 bytes at load address 0x820000) holds the AVR's fuse bytes"},
         {}},
        {"avr-gcc's lock bits: one byte", {{".text", 6, 0x0}, {".lock", 2, 0x830000, 1}}, 83, {}, {"section .text"},
         {"section .lock (0x1 byte at load address 0x830000) holds the AVR's lock bits, no ROM: left out"}, {}},
        {"--section chooses, wherever the section lies", avr, 83, {{".eeprom"}, {}, false}, {"section .eeprom"},
         {}, {}},
        {"--remove-section leaves out in silence", avr, 83, {{}, {".data", ".eeprom", ".fuse"}, false},
         {"section .text"}, {}, {}},
        {"a section nobody has", avr, 83, {{".text", ".nothere"}, {}, false}, {"section .text"}, {},
         {"has no loadable section .nothere (--section .nothere)"}},
        {"outside the code's 64 KiB", far, 4, {}, {"section .text", "section .rodata"},
         {"section .high (0x4 bytes at load address 0x30000) lies outside the 64 KiB of the program's code "
          "(0x10000-0x1FFFF): left out (--section .high loads it)",
          "section .low"},
         {}},
        {"halved: the code's 128 KiB", far, 4, {{}, {}, true}, {"section .text", "section .rodata", "section .low"},
         {"section .high (0x4 bytes at load address 0x30000) lies outside the 128 KiB of the program's code "
          "(0x0-0x1FFFF)"},
         {}},
        // A 68000 program linked at 0xF800 whose code runs past 0x10000: its
        // .data after the code lies in the code's second window.
        {"code across a 64 KiB boundary has both windows", {{".text", 6, 0xFFFE}, {".data", 2, 0x10002}}, 4, {},
         {"section .text", "section .data"}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ElfLayout layout = readElfLayout(linked(c.areas, c.machine), c.choice);
        EXPECT_EQ(layout.refusal, "");
        EXPECT_EQ(layout.names, c.loaded);
        EXPECT_EQ(layout.names.size(), layout.pieces.size());
        ASSERT_EQ(layout.leftOut.size(), c.leftOut.size());
        for (std::size_t i = 0; i < c.leftOut.size(); ++i)
            EXPECT_NE(layout.leftOut[i].find(c.leftOut[i]), std::string::npos) << layout.leftOut[i];
        EXPECT_EQ(layout.problems, c.problems);
    }
}

// The load says what it left out without counting it as a fault, and an
// image whose every section was left out loads nothing and says why.
TEST(ElfImage, TheLoadSaysWhatItLeftOut)
{
    LoadFixture f;
    ASSERT_EQ(f.load(linked({{".text", 6, 0x0}, {".eeprom", 2, 0x810000}}, 83), FileFormat::Elf, ByteLane::AllBytes,
                     0),
              RunEnd::Completed);
    EXPECT_EQ(f.written(), (std::map<int, int>{{0, 'A'}, {1, 'A'}, {2, 'A'}, {3, 'A'}}));
    ASSERT_EQ(f.host.notes.size(), 1u);
    EXPECT_NE(f.host.notes[0].find(": section .eeprom (0x4 bytes at load address 0x810000)"), std::string::npos);
    EXPECT_TRUE(f.host.boxes.empty() && f.host.findings.empty() && f.host.errors.empty());

    LoadFixture none;
    none.loader.setElfChoice({{}, {".text"}, false});
    EXPECT_EQ(none.load(linked({{".text", 6, 0x0}, {".eeprom", 2, 0x810000}}, 83), FileFormat::Elf,
                        ByteLane::AllBytes, 0),
              RunEnd::ReadFailed);
    ASSERT_EQ(none.host.errors.size(), 1u);
    EXPECT_NE(none.host.errors[0].find(": nothing loaded: section .eeprom"), std::string::npos);
    EXPECT_TRUE(none.written().empty());
}

} // namespace
} // namespace eprom::test

namespace eprom::test {
namespace {

// An ELF file has no lines: the image checks name the section and the file
// offset that each byte came from.
TEST(ElfImage, FindingsNameTheSectionAndTheFileOffset)
{
    LoadFixture twice;
    ASSERT_EQ(twice.load(linked({{".text", 6, 0x0}, {".high", 6, 0x10000}}, 4), FileFormat::Elf, ByteLane::AllBytes, 0),
              RunEnd::Completed);
    EXPECT_EQ(twice.host.findings,
              std::vector<std::string>{twice.host.file +
                                       ": 4 addresses get two different bytes (first 0000: 41 from section .text at "
                                       "file offset 0x200, then 42 from section .high at file offset 0x204); the "
                                       "later is loaded"});

    LoadFixture ram;
    ram.loader.setPart(ImageLoader::Part{0x1000, "4K part (2732)"});
    ASSERT_EQ(ram.load(linked({{".text", 6, 0x0}, {"DATA", 2, 0x7000}, {"SSEG", 2, 0x7100}}, 4), FileFormat::Elf,
                       ByteLane::AllBytes, 0),
              RunEnd::Completed);
    ASSERT_EQ(ram.host.findings.size(), 1u);
    EXPECT_NE(ram.host.findings[0].find(": 8 bytes at 7000-7003 and 7100-7103 (from section DATA and section SSEG) lie "
                                        "beyond the 4K part (2732)"),
              std::string::npos)
        << ram.host.findings[0];
}

} // namespace
} // namespace eprom::test

namespace eprom::test {
namespace {

// A linker's sections that follow one another, on a split lane under the
// record rule: the gap after each is said, as for a text image's records.
TEST(ElfImage, ASplitLaneUnderTheRecordRuleSaysItsGaps)
{
    const std::string elf = linked({{".text", 6, 0x0}, {".rodata", 2, 0x4}}, 4);
    LoadFixture record;
    ASSERT_EQ(record.load(elf, FileFormat::Elf, ByteLane::EvenBytes, 0), RunEnd::Completed);
    ASSERT_EQ(record.host.notes.size(), 1u);
    EXPECT_NE(record.host.notes[0].find(": its sections follow one another byte by byte, as a byte-addressed image's "
                                        "do, and the record rule starts each at its own address: the even lane's ROM "
                                        "gets a gap after each section (0002-0003 after the first)"),
              std::string::npos)
        << record.host.notes[0];
    LoadFixture halved;
    halved.loader.setLaneAddress(LaneAddress::Halved);
    ASSERT_EQ(halved.load(elf, FileFormat::Elf, ByteLane::EvenBytes, 0), RunEnd::Completed);
    EXPECT_TRUE(halved.host.notes.empty());
    LoadFixture all;
    ASSERT_EQ(all.load(elf, FileFormat::Elf, ByteLane::AllBytes, 0), RunEnd::Completed);
    EXPECT_TRUE(all.host.notes.empty());
}

} // namespace
} // namespace eprom::test
