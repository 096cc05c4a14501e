// ELF files linked by real toolchains load as `objcopy -O ihex` of the same
// file does: a 68000 program (big-endian ELF32) at four addresses, at one of
// them with code that runs past a 64 KiB boundary, and its data after it,
// avr-gcc's initialised data whose load address is not its run address
// (little-endian ELF32), and the host's ELF64 with sections placed by a
// linker script. Over the byte lanes, the offset and the halved rule.
#include "support/LoadFixture.h"
#include "support/ToolDir.h"
#include "support/RunCli.h"

#include <gtest/gtest.h>

namespace eprom::test {
namespace {

const char* const kM68kSource = R"(
    .text
    .globl _start
_start:
    move.l #0x12345678,%d0
    lea table,%a0
    bra.s _start
table:
    .byte 1,2,3,4,5,6,7,8,9,10,11,12,13
    .data
    .long 0xCAFEBABE, 0xDEADBEEF
    .bss
    .space 64
)";

const char* const kAvrSource = R"(
#include <avr/io.h>
volatile unsigned char table[4] = {0x11, 0x22, 0x33, 0x44};
unsigned char zeros[8];
int main(void) { for (;;) { PORTB = table[PINB & 3] + zeros[1]; } }
)";

// EEPROM data and fuse bytes: avr-gcc gives them sections of their own far
// above the flash, which no EPROM holds.
const char* const kAvrMemoriesSource = R"(
#include <avr/io.h>
#include <avr/eeprom.h>
#include <avr/fuse.h>
uint8_t EEMEM calibration[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
FUSES = {.low = 0xE2, .high = 0xD9, .extended = 0xFF};
int main(void) { for (;;) { PORTB = eeprom_read_byte(&calibration[PINB & 15]); } }
)";

const char* const kHostSource = R"(
const unsigned char rom_table[300] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
int entry(int x) { return rom_table[x] * 3 + 7; }
)";

// Run addresses far from the load addresses, so that a load by the wrong
// one shows.
const char* const kHostScript = R"(
SECTIONS {
  .text 0x40000 : AT(0x1200) { *(.text*) }
  .rodata 0x41000 : AT(0x2345) { *(.rodata*) }
  /DISCARD/ : { *(*) }
}
)";

struct Toolchain {
    const char* what;
    const char* tool; // the test is skipped without it
    std::string build; // writes rom.elf and rom.hex (objcopy -O ihex of it)
};

std::string memoryOf(const LoadFixture& f)
{
    return std::string(f.sim.memory().begin(), f.sim.memory().end());
}

class ElfToolchains : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_.put("rom.s", kM68kSource);
        // 4 KiB more code: linked at 0xF800, it runs past 0x10000.
        dir_.put("cross.s", std::string(kM68kSource) + "\t.text\n\t.fill 2048,2,0x4E71\n");
        dir_.put("avr.c", kAvrSource);
        dir_.put("avrmem.c", kAvrMemoriesSource);
        dir_.put("host.c", kHostSource);
        dir_.put("host.ld", kHostScript);
    }

    bool has(const char* tool) const { return dir_.sh(std::string("command -v ") + tool) == 0; }

    // Loads rom.elf as ELF and rom.hex as Intel HEX under every rule, lane
    // and offset, and compares the emulator's memory.
    void expectSameAsObjcopy(const char* what) const
    {
        const std::string elf = dir_.get("rom.elf");
        const std::string hex = dir_.get("rom.hex");
        struct Way {
            LaneAddress rule;
            ByteLane lane;
            std::uint16_t offset;
        };
        // A split lane under the record rule restarts at each record, and
        // objcopy's records are 16 bytes: only all bytes compare there.
        const Way ways[] = {
            {LaneAddress::Record, ByteLane::AllBytes, 0},      {LaneAddress::Record, ByteLane::AllBytes, 0x1234},
            {LaneAddress::Halved, ByteLane::AllBytes, 0x0100}, {LaneAddress::Halved, ByteLane::EvenBytes, 0},
            {LaneAddress::Halved, ByteLane::OddBytes, 0x0100}, {LaneAddress::Halved, ByteLane::EvenBytes, 0x8000},
        };
        for (const Way& way : ways) {
            SCOPED_TRACE(std::string(what) + (way.rule == LaneAddress::Halved ? ", halved" : ", record") +
                         ", lane " + std::to_string(static_cast<int>(way.lane)) + ", offset " +
                         std::to_string(way.offset));
            LoadFixture fromElf;
            LoadFixture fromHex;
            fromElf.loader.setLaneAddress(way.rule);
            fromHex.loader.setLaneAddress(way.rule);
            ASSERT_EQ(fromElf.load(elf, FileFormat::Elf, way.lane, way.offset), RunEnd::Completed);
            ASSERT_EQ(fromHex.load(hex, FileFormat::IntelHex, way.lane, way.offset), RunEnd::Completed);
            EXPECT_FALSE(fromHex.written().empty());
            EXPECT_TRUE(memoryOf(fromElf) == memoryOf(fromHex));
            EXPECT_TRUE(fromElf.host.boxes.empty() && fromElf.host.errors.empty());
            EXPECT_TRUE(fromHex.host.boxes.empty() && fromHex.host.errors.empty());
        }
    }

    ToolDir dir_;
};

TEST_F(ElfToolchains, LoadAsObjcopysIntelHexOfTheSameFile)
{
    const std::string m68k = "m68k-linux-gnu-as -m68000 -o rom.o rom.s && m68k-linux-gnu-ld -Ttext=";
    const std::string m68kHex = " -o rom.elf rom.o && m68k-linux-gnu-objcopy -O ihex rom.elf rom.hex";
    const Toolchain toolchains[] = {
        {"m68k linked at 0", "m68k-linux-gnu-ld", m68k + "0" + m68kHex},
        {"m68k linked at 0x1000 (its headers in the first segment)", "m68k-linux-gnu-ld", m68k + "0x1000" + m68kHex},
        {"m68k linked at 0xF80000", "m68k-linux-gnu-ld", m68k + "0xF80000" + m68kHex},
        {"m68k linked at 0xF800, its code past 0x10000 and its .data after it", "m68k-linux-gnu-ld",
         "m68k-linux-gnu-as -m68000 -o rom.o cross.s && m68k-linux-gnu-ld -Ttext=0xF800" + m68kHex},
        {"avr-gcc, .data loaded after .text", "avr-gcc",
         "avr-gcc -mmcu=atmega328p -Os -o rom.elf avr.c && avr-objcopy -O ihex rom.elf rom.hex"},
        {"avr-gcc with EEPROM data and fuses, as objcopy -R leaves them out", "avr-gcc",
         "avr-gcc -mmcu=atmega328p -Os -o rom.elf avrmem.c && avr-objcopy -O ihex -R .eeprom -R .fuse rom.elf rom.hex"},
        {"host gcc ELF64 placed by a linker script", "gcc",
         "gcc -O2 -fno-pic -fno-asynchronous-unwind-tables -c host.c -o host.o && ld -T host.ld -e entry -o rom.elf "
         "host.o && objcopy -O ihex rom.elf rom.hex"},
    };
    int ran = 0;
    for (const Toolchain& t : toolchains) {
        if (!has(t.tool)) {
            std::fprintf(stderr, "skipped: %s (%s is not installed; scripts/install-deps.sh installs it)\n", t.what,
                         t.tool);
            continue;
        }
        ASSERT_EQ(dir_.sh(t.build), 0) << t.what;
        expectSameAsObjcopy(t.what);
        ++ran;
    }
    if (ran == 0)
        GTEST_SKIP() << "no cross toolchain installed (scripts/install-deps.sh installs them)";
}

// avr-gcc's .data runs at 0x800100 in RAM; the ROM holds it after .text,
// where the start-up code copies it from.
TEST_F(ElfToolchains, AvrDataLiesWhereTheStartUpCodeCopiesItFrom)
{
    if (!has("avr-gcc"))
        GTEST_SKIP() << "avr-gcc is not installed (scripts/install-deps.sh installs gcc-avr)";
    ASSERT_EQ(dir_.sh("avr-gcc -mmcu=atmega328p -Os -o rom.elf avr.c"), 0);
    const std::string lma = dir_.output("avr-objdump -h rom.elf | awk '$2 == \".data\" { print $5 }'");
    const auto dataAt = static_cast<std::uint16_t>(std::stoul(lma, nullptr, 16));
    ASSERT_NE(dataAt, 0x0100);
    LoadFixture f;
    ASSERT_EQ(f.load(dir_.get("rom.elf"), FileFormat::Elf, ByteLane::AllBytes, 0), RunEnd::Completed);
    EXPECT_EQ(memoryOf(f).substr(dataAt, 4), "\x11\x22\x33\x44");
    EXPECT_EQ(f.at(0x0100), 0xFF);
}

} // namespace
} // namespace eprom::test

namespace eprom::test {
namespace {

// The AVR's EEPROM data and fuses are left out by rule and said, status 0;
// --section takes what the user names, --remove-section leaves it out.
TEST(ElfToolchainNotes, TheAvrsOtherMemoriesAreLeftOutUnlessNamed)
{
    ToolDir dir;
    if (dir.sh("command -v avr-gcc >/dev/null") != 0)
        GTEST_SKIP() << "avr-gcc is not installed (scripts/install-deps.sh installs gcc-avr)";
    dir.put("avrmem.c", kAvrMemoriesSource);
    ASSERT_EQ(dir.sh("avr-gcc -mmcu=atmega328p -Os -o rom.elf avrmem.c"), 0);
    const std::string elf = dir.path("rom.elf").string();
    const std::string dump = dir.path("d").string();
    const CliResult byRule = runCli({"--port", "sim", elf});
    EXPECT_EQ(byRule.status, 0);
    EXPECT_NE(byRule.err.find(elf + ": section .eeprom (0x10 bytes at load address 0x810000) holds the AVR's EEPROM "
                                    "data, no ROM: left out (--section .eeprom loads it)\n"),
              std::string::npos)
        << byRule.err;
    EXPECT_NE(byRule.err.find(elf + ": section .fuse (0x3 bytes at load address 0x820000) holds the AVR's fuse bytes"),
              std::string::npos);
    const CliResult eeprom = runCli({"--port", "sim", "--section", ".eeprom", "--dump", dump, elf});
    EXPECT_EQ(eeprom.status, 0);
    EXPECT_EQ(eeprom.err, "");
    EXPECT_EQ(dir.get("d").substr(0, 4), "\x01\x02\x03\x04");
    const CliResult removed = runCli({"--port", "sim", "--remove-section", ".eeprom,.fuse", elf});
    EXPECT_EQ(removed.status, 0);
    EXPECT_EQ(removed.err, "");
}

// objcopy's S-records of a 68000 program follow one another byte by byte:
// a pair under the record rule gets gaps in each ROM, and is told so once
// per ROM with the rule that fills them; the load itself is unchanged.
TEST(ElfToolchainNotes, APairOfAByteAddressedImageUnderTheRecordRuleIsToldOfTheHalvedRule)
{
    ToolDir dir;
    if (dir.sh("command -v m68k-linux-gnu-as >/dev/null") != 0)
        GTEST_SKIP() << "m68k-linux-gnu-as is not installed (scripts/install-deps.sh installs it)";
    dir.put("rom.s", "\t.text\n_start:\n\t.fill 64,1,0x4E\n\tbra.s _start\n");
    ASSERT_EQ(dir.sh("m68k-linux-gnu-as -m68000 -o rom.o rom.s && m68k-linux-gnu-ld -Ttext=0x1000 -o rom.elf rom.o "
                     "&& m68k-linux-gnu-objcopy -O srec --srec-forceS3 rom.elf rom.s37"),
              0);
    const std::string image = dir.path("rom.s37").string();
    const CliResult record = runCli({"--port", "sim", "--pair", "--format", "srec", image});
    EXPECT_EQ(record.status, 0) << record.err;
    for (const char* rom : {"LPT 1: ", "LPT 2: "}) {
        const std::string note = std::string(rom) + image + ": its records follow one another byte by byte";
        EXPECT_NE(record.err.find(note), std::string::npos) << record.err;
        EXPECT_EQ(record.err.find(note), record.err.rfind(note)) << "said once per ROM";
    }
    EXPECT_NE(record.err.find("--lane-address halved"), std::string::npos);
    const CliResult halved = runCli({"--port", "sim", "--pair", "--lane-address", "halved", "--format", "srec", image});
    EXPECT_EQ(halved.status, 0);
    EXPECT_EQ(halved.err, "");
}

} // namespace
} // namespace eprom::test
