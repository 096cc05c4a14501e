// Images written by real tools (srec_cat, GNU objcopy, the toolchains of
// the field) must land in the emulator exactly as srec_cat itself places
// them in a 64 KiB binary. The fixtures are made afresh at test time: from a
// pseudo-random pattern, in every line-end convention, and from small
// programs built by sdcc, gpasm, avr-gcc and the ARM and 68000 binutils.
#include "support/LoadFixture.h"
#include "support/RunCli.h"
#include "support/ToolDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

namespace eprom::test {
namespace {

// Re-ends every line of a text image with `end`.
std::string withLineEnds(const std::string& text, const std::string& end)
{
    std::string out;
    std::string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            out += line + end;
            line.clear();
        } else {
            line += c;
        }
    }
    return out + line;
}

struct ToolCase {
    const char* name;
    FileFormat format;
    std::string make;   // shell command writing "image" from "pattern.bin" / "pattern.elf"
    std::string oracle; // srec_cat filters that bring the image's addresses into 0..FFFF
};

class ToolFixtures : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::mt19937 random(1234);
        std::string pattern(5000, '\0');
        for (auto& c : pattern)
            c = static_cast<char>(random());
        std::ofstream(dir_.dir() / "pattern.bin", std::ios::binary) << pattern;
        ASSERT_EQ(sh("objcopy -I binary -O elf32-i386 -B i386 --change-addresses 0x1A000 --set-start 0x1A010 "
                     "pattern.bin pattern.elf"),
                  0);
    }

    // Runs a tool in the fixture folder; its chatter goes to "log", which a
    // failing assertion shows.
    int sh(const std::string& command) const
    {
        const int status = std::system(("cd '" + dir_.dir().string() + "' && " + command + " >log 2>&1").c_str());
        if (status != 0)
            std::fputs(readFile(dir_.dir() / "log").c_str(), stderr);
        return status;
    }

    TempFile dir_{""};
};

TEST_F(ToolFixtures, LoadByteExactInEveryLineEnding)
{
    const std::string bin = "srec_cat pattern.bin -binary ";
    // clang-format off
    const ToolCase cases[] = {
        {"srec_cat Intel HEX, 16-byte records", FileFormat::IntelHex,
         bin + "-offset 0x1000 -o image -intel -obs=16", ""},
        {"srec_cat Intel HEX, 32-byte records", FileFormat::IntelHex,
         bin + "-offset 0xE000 -o image -intel -obs=32", ""},
        {"srec_cat Intel HEX, 255-byte records", FileFormat::IntelHex,
         bin + "-offset 0x0100 -o image -intel -obs=255", ""},
        {"srec_cat Intel HEX above 64 KiB (type 04)", FileFormat::IntelHex,
         bin + "-offset 0x31000 -o image -intel -obs=32", "-offset -0x30000"},
        {"srec_cat S19 with S0 header and S5 count", FileFormat::Motorola,
         bin + "-offset 0x2000 -o image -motorola -obs=32", ""},
        {"srec_cat S28 with S8 start address", FileFormat::Motorola,
         bin + "-offset 0x12000 -o image -motorola -address-length=3 -esa=0x12345 -obs=251", "-offset -0x10000"},
        {"srec_cat S37 with S7 start address", FileFormat::Motorola,
         bin + "-offset 0x7F003000 -o image -motorola -address-length=4 -esa=0x7F000000 -obs=250",
         "-offset -0x7F000000"},
        {"srec_cat S19 with S9 start address", FileFormat::Motorola,
         bin + "-offset 0xA000 -o image -motorola -esa=0xA000 -obs=16", ""},
        {"objcopy Intel HEX (types 02 and 03)", FileFormat::IntelHex, "objcopy -O ihex pattern.elf image",
         "-offset -0x10000"},
        {"objcopy S-records (S2/S8)", FileFormat::Motorola, "objcopy -O srec pattern.elf image", "-offset -0x10000"},
        {"objcopy S-records forced to S3", FileFormat::Motorola, "objcopy -O srec --srec-forceS3 pattern.elf image",
         "-offset -0x10000"},
        {"objcopy binary to S19", FileFormat::Motorola,
         "objcopy -I binary -O srec --change-addresses 0x0800 pattern.bin image", ""},
    };
    // clang-format on
    for (const auto& c : cases) {
        ASSERT_EQ(sh(c.make), 0) << c.name;
        const char* inFormat = c.format == FileFormat::IntelHex ? "-intel" : "-motorola";
        ASSERT_EQ(sh(std::string("srec_cat image ") + inFormat + " " + c.oracle +
                     " -crop 0 0x10000 -fill 0xFF 0 0x10000 -o expected.bin -binary"),
                  0)
            << c.name;
        const std::string expected = readFile(dir_.dir() / "expected.bin");
        ASSERT_EQ(expected.size(), 65536u) << c.name;
        const std::string image = readFile(dir_.dir() / "image");
        for (const std::string end : {"\r\n", "\n", "\r"}) {
            LoadFixture f;
            EXPECT_EQ(f.load(withLineEnds(image, end), c.format, ByteLane::AllBytes, 0), RunEnd::Completed);
            const std::string memory(f.sim.memory().begin(), f.sim.memory().end());
            EXPECT_TRUE(memory == expected) << c.name << ", line end "
                                            << (end == "\n"   ? "LF"
                                                : end == "\r" ? "CR"
                                                              : "CR LF");
            EXPECT_TRUE(f.host.boxes.empty()) << c.name << ": " << f.host.boxes.front();
            // A well-formed file has nothing doubtful in it, nor anything
            // to note on all bytes.
            EXPECT_EQ(f.host.findings, std::vector<std::string>{}) << c.name;
            EXPECT_EQ(f.host.notes, std::vector<std::string>{}) << c.name;
        }
    }
}


// One C program for every sdcc port: code, a constant table, initialised
// and zeroed data.
const char* const kSdccSource = R"(
const unsigned char table[16] = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                                 0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};
unsigned char counter = 5;
unsigned char scratch[8];
int main(void)
{
    unsigned char i;
    for (;;)
        for (i = 0; i < 16; i++)
            counter += table[i] + scratch[i & 7];
}
)";

// A PIC16 program with its configuration word (0x2007, byte address
// 0x400E), ID locations and EEPROM data (0x2100), as gpasm writes them.
const char* const kPic16Source = R"(
        list    p=16f877a
        #include <p16f877a.inc>
        __CONFIG _CP_OFF & _WDT_OFF & _HS_OSC & _LVP_OFF
        __IDLOCS 0x1234
        org     0x0000
        goto    start
        org     0x0004
        retfie
start:  movlw   0x55
        movwf   PORTB
        call    table
        goto    start
table:  addwf   PCL, f
        dt      "0123456789ABCDEF"
        org     0x2100
        de      0x01, 0x02, 0x03, 0x04
        end
)";

// Every memory of an AVR besides the flash: EEPROM data, fuses, lock bits
// and the signature, each in a section of its own far above the code.
const char* const kAvrSource = R"(
#include <avr/io.h>
#include <avr/eeprom.h>
#include <avr/fuse.h>
#include <avr/lock.h>
#include <avr/signature.h>
uint8_t EEMEM calibration[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
FUSES = {.low = 0xE2, .high = 0xD9, .extended = 0xFF};
LOCKBITS = LB_MODE_3;
volatile unsigned char table[4] = {0x11, 0x22, 0x33, 0x44};
int main(void) { for (;;) PORTB = eeprom_read_byte(&calibration[PINB & 15]) + table[PINB & 3]; }
)";

// A Cortex-M start-up: the vector table, code that copies .data from its
// load address after .text in flash to RAM, as every vendor's script links.
const char* const kCortexMSource = R"(
        .syntax unified
        .cpu cortex-m3
        .thumb
        .section .isr_vector,"a",%progbits
        .word   0x20010000, reset, reset, reset
        .text
        .thumb_func
reset:  ldr     r0, =_sidata
        ldr     r1, =_sdata
        ldr     r2, =_edata
1:      cmp     r1, r2
        bhs     2f
        ldr     r3, [r0], #4
        str     r3, [r1], #4
        b       1b
2:      b       2b
        .data
        .word   0x12345678, 0xCAFEBABE, 0xDEADBEEF
        .bss
        .space  64
)";
const char* const kCortexMScript = R"(
MEMORY { FLASH (rx) : ORIGIN = 0x08000000, LENGTH = 256K
         RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 64K }
SECTIONS {
  .isr_vector : { KEEP(*(.isr_vector)) } > FLASH
  .text : { *(.text*) *(.rodata*) . = ALIGN(4); } > FLASH
  _sidata = LOADADDR(.data);
  .data : { _sdata = .; *(.data*) . = ALIGN(4); _edata = .; } > RAM AT> FLASH
  .bss (NOLOAD) : { *(.bss*) } > RAM
}
)";

const char* const kM68kSource = R"(
        .text
_start: move.l  #0x12345678,%d0
        lea     table,%a0
        bra.s   _start
table:  .byte   1,2,3,4,5,6,7,8,9,10,11,12,13
        .even
        .fill   40,2,0x4E71
        .data
        .long   0xCAFEBABE, 0xDEADBEEF
)";

struct ToolchainImage {
    const char* what;
    const char* tool; // the row is skipped without it
    std::string build; // writes `image`, and for an ELF file objcopy's Intel HEX of it
    std::string image; // its ending says the format to --format auto
    const char* format; // --format's name for it
    std::string oracle; // srec_cat's input: where the bytes belong
    std::uint32_t first; // the lowest address of the program's ROM
    int leftOut;         // ELF sections that are no ROM, each said once
    bool gapNote;        // byte-addressed records: a split lane under the record rule is told so
};

std::string hex(std::uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

// The emulator's 64 KiB as srec_cat places the bytes of `input` through
// `filters` (a lane's split, the offset), the windows of 64 KiB around `at`
// folded onto 0000-FFFF as the emulator's 16 address lines take them.
std::string placedBySrecCat(const ToolDir& dir, const std::string& input, const std::string& filters,
                            std::uint64_t at)
{
    std::string command = "srec_cat '('"; // the fill is for them all, not the last window
    const std::uint64_t window = at >> 16;
    for (std::uint64_t w = window == 0 ? 0 : window - 1; w <= window + 1; ++w)
        command += " '(' " + input + " " + filters + " -crop " + hex(w << 16) + " " + hex((w + 1) << 16) +
                   (w == 0 ? "" : " -offset -" + hex(w << 16)) + " ')'";
    if (dir.sh(command + " ')' -fill 0xFF 0 0x10000 -o expected.bin -binary") != 0)
        return "(srec_cat failed)";
    return dir.get("expected.bin");
}

// Every line of a load's stderr is one of the notes meant for it: an ELF
// section that is no ROM, or the halved rule for byte-addressed records;
// returns the lines of each kind, and the others.
struct Said {
    int leftOut = 0;
    int gapNotes = 0;
    std::vector<std::string> others;
};
Said saidIn(const std::string& err)
{
    Said said;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(", no ROM: left out (--section ") != std::string::npos)
            ++said.leftOut;
        else if (line.find(" follow one another byte by byte, as a byte-addressed image") != std::string::npos)
            ++said.gapNotes;
        else
            said.others.push_back(line);
    }
    return said;
}

class ToolchainImages : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_.put("prog.c", kSdccSource);
        dir_.put("pic16.asm", kPic16Source);
        dir_.put("avr.c", kAvrSource);
        dir_.put("cm.s", kCortexMSource);
        dir_.put("cm.ld", kCortexMScript);
        dir_.put("m68k.s", kM68kSource);
    }

    bool has(const char* tool) const { return dir_.sh(std::string("command -v ") + tool) == 0; }

    // Status 0 and a dump as srec_cat places the bytes: all of them at an
    // offset that wraps past FFFF, and a pair under the halved rule; a
    // split lane under the record rule (which restarts at every record, as
    // no other tool does) only for what it says.
    void expectClean(const ToolchainImage& t) const
    {
        const std::string image = dir_.path(t.image).string();
        const std::string dump = dir_.path("dump.bin").string();
        const auto wrap = static_cast<std::uint16_t>(0xFFF0 - t.first);
        char offset[8];
        std::snprintf(offset, sizeof offset, "%04X", wrap);
        const CliResult all = runCli({"--port", "sim", "--dump", dump, "--offset", offset, image});
        EXPECT_EQ(all.status, 0) << all.err;
        EXPECT_TRUE(dir_.get("dump.bin") == placedBySrecCat(dir_, t.oracle, "-offset " + hex(wrap), t.first + wrap))
            << "all bytes at offset " << offset;
        Said said = saidIn(all.err);
        EXPECT_EQ(said.others, std::vector<std::string>{});
        EXPECT_EQ(said.leftOut, t.leftOut);
        EXPECT_EQ(said.gapNotes, 0);

        const CliResult pair = runCli({"--port", "sim", "--dump", dump, "--pair", "--lane-address", "halved",
                                       "--offset", "0100", "--format", t.format, image});
        EXPECT_EQ(pair.status, 0) << pair.err;
        for (const char* lane : {"0", "1"})
            EXPECT_TRUE(dir_.get(std::string("dump.lpt") + (lane[0] == '0' ? "1" : "2") + ".bin") ==
                        placedBySrecCat(dir_, t.oracle, std::string("-split 2 ") + lane + " -offset 0x100",
                                        t.first / 2 + 0x100))
                << "halved pair, lane " << lane;
        said = saidIn(pair.err);
        EXPECT_EQ(said.others, std::vector<std::string>{});
        EXPECT_EQ(said.leftOut, 2 * t.leftOut);
        EXPECT_EQ(said.gapNotes, 0);

        const CliResult odd = runCli({"--port", "sim", "--lane", "odd", "--format", t.format, image});
        EXPECT_EQ(odd.status, 0) << odd.err;
        said = saidIn(odd.err);
        EXPECT_EQ(said.others, std::vector<std::string>{});
        EXPECT_EQ(said.leftOut, t.leftOut);
        EXPECT_EQ(said.gapNotes, t.gapNote ? 1 : 0);
    }

    ToolDir dir_;
};

TEST_F(ToolchainImages, LoadCleanAsSrecCatPlacesThem)
{
    const std::string avrObjcopy = "avr-gcc -mmcu=atmega328p -Os -o avr.elf avr.c && avr-objcopy -R .eeprom -R .fuse "
                                   "-R .lock -R .signature ";
    const std::string cortexM = "arm-none-eabi-as -o cm.o cm.s && arm-none-eabi-ld -T cm.ld -o cm.elf cm.o && "
                                "arm-none-eabi-objcopy ";
    const std::string m68k = "m68k-linux-gnu-as -m68000 -o m68k.o m68k.s && m68k-linux-gnu-ld -Ttext=";
    // clang-format off
    const ToolchainImage images[] = {
        {"sdcc 8051 .ihx", "sdcc", "sdcc -mmcs51 prog.c -o image.ihx", "image.ihx", "ihex", "image.ihx -intel",
         0, 0, false},
        {"sdcc Z80 .ihx", "sdcc", "sdcc -mz80 prog.c -o image.ihx", "image.ihx", "ihex", "image.ihx -intel",
         0, 0, false},
        {"sdcc STM8 .ihx", "sdcc", "sdcc -mstm8 prog.c -o image.ihx", "image.ihx", "ihex", "image.ihx -intel",
         0x8000, 0, false},
        {"sdcc STM8 ELF with its RAM areas", "sdcc",
         "sdcc -mstm8 --out-fmt-elf prog.c -o image.elf && objcopy -I elf32-big -O ihex image.elf oracle.hex",
         "image.elf", "elf", "oracle.hex -intel", 0x8000, 0, true},
        {"gpasm PIC16 INHX8M with its configuration word", "gpasm", "gpasm -a inhx8m -o image.hex pic16.asm",
         "image.hex", "ihex", "image.hex -intel", 0, 0, false},
        {"gpasm PIC16 INHX32 with its configuration word", "gpasm", "gpasm -a inhx32 -o image.hex pic16.asm",
         "image.hex", "ihex", "image.hex -intel", 0, 0, false},
        {"avr-gcc ELF with EEPROM data, fuses, lock bits and signature", "avr-gcc",
         avrObjcopy + "-O ihex avr.elf oracle.hex && mv avr.elf image.elf", "image.elf", "elf", "oracle.hex -intel",
         0, 4, false},
        {"avr-objcopy S-records without those", "avr-gcc", avrObjcopy + "-O srec avr.elf image.srec", "image.srec",
         "srec", "image.srec -motorola", 0, 0, true},
        {"avr-objcopy binary without those", "avr-gcc", avrObjcopy + "-O binary avr.elf image.bin", "image.bin",
         "bin", "image.bin -binary", 0, 0, false},
        {"avr-objcopy's EEPROM image (.eep)", "avr-gcc",
         "avr-gcc -mmcu=atmega328p -Os -o avr.elf avr.c && avr-objcopy -j .eeprom --set-section-flags=.eeprom=alloc,load "
         "--change-section-lma .eeprom=0 --no-change-warnings -O ihex avr.elf image.eep",
         "image.eep", "ihex", "image.eep -intel", 0, 0, false},
        {"Cortex-M ELF, .data loaded after .text", "arm-none-eabi-ld",
         cortexM + "-O ihex cm.elf oracle.hex && mv cm.elf image.elf", "image.elf", "elf", "oracle.hex -intel",
         0x08000000, 0, true},
        {"Cortex-M objcopy Intel HEX (type 04)", "arm-none-eabi-ld", cortexM + "-O ihex cm.elf image.hex",
         "image.hex", "ihex", "image.hex -intel", 0x08000000, 0, true},
        {"Cortex-M objcopy S3", "arm-none-eabi-ld", cortexM + "-O srec cm.elf image.srec", "image.srec", "srec",
         "image.srec -motorola", 0x08000000, 0, true},
        {"Cortex-M objcopy binary", "arm-none-eabi-ld", cortexM + "-O binary cm.elf image.bin", "image.bin", "bin",
         "image.bin -binary", 0, 0, false},
        {"68000 objcopy S1", "m68k-linux-gnu-ld", m68k + "0 -o m.elf m68k.o && m68k-linux-gnu-objcopy -O srec m.elf "
         "image.srec", "image.srec", "srec", "image.srec -motorola", 0, 0, true},
        {"68000 objcopy S2 at 0x10000", "m68k-linux-gnu-ld", m68k + "0x10000 -o m.elf m68k.o && "
         "m68k-linux-gnu-objcopy -O srec m.elf image.srec", "image.srec", "srec", "image.srec -motorola", 0x10000, 0,
         true},
        {"68000 objcopy S3 at 0xFC0000", "m68k-linux-gnu-ld", m68k + "0xFC0000 -o m.elf m68k.o && "
         "m68k-linux-gnu-objcopy -O srec --srec-forceS3 m.elf image.s37", "image.s37", "srec",
         "image.s37 -motorola", 0xFC0000, 0, true},
        {"68000 objcopy Intel HEX at 0x10000 (type 02)", "m68k-linux-gnu-ld", m68k + "0x10000 -o m.elf m68k.o && "
         "m68k-linux-gnu-objcopy -O ihex m.elf image.hex", "image.hex", "ihex", "image.hex -intel", 0x10000, 0, true},
        {"68000 objcopy binary", "m68k-linux-gnu-ld", m68k + "0 -o m.elf m68k.o && m68k-linux-gnu-objcopy -O binary "
         "m.elf image.bin", "image.bin", "bin", "image.bin -binary", 0, 0, false},
    };
    // clang-format on
    int ran = 0;
    for (const ToolchainImage& t : images) {
        if (!has(t.tool)) {
            std::fprintf(stderr, "skipped: %s (%s is not installed; scripts/install-deps.sh installs it)\n", t.what,
                         t.tool);
            continue;
        }
        SCOPED_TRACE(t.what);
        ASSERT_EQ(dir_.sh(t.build), 0);
        expectClean(t);
        ++ran;
    }
    if (ran == 0)
        GTEST_SKIP() << "no toolchain installed (scripts/install-deps.sh installs them)";
}

} // namespace
} // namespace eprom::test
