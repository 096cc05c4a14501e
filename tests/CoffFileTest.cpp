// The GNU linkers' COFF output for the Z80 and the H8/300 family is told by
// its file header and refused with the command that converts it; data that
// merely starts with the same two bytes is no COFF file.
#include "loaders/CoffFile.h"
#include "support/RunCli.h"
#include "support/ToolDir.h"

#include <gtest/gtest.h>

namespace eprom::test {
namespace {

TEST(CoffFile, ToldByItsHeaderAndAdvisedByItsObjcopy)
{
    const auto header = [](std::string magic, std::string rest) {
        rest.resize(18, '\0');
        return magic + rest;
    };
    struct Case {
        const char* what;
        std::string head;
        const char* machine; // null: no COFF file
    };
    const Case cases[] = {
        {"Z80, little-endian", header("\x5A\x80", std::string("\x01\0", 2) + std::string(12, '\0') + "\x1C"), "Z80"},
        {"H8/300, big-endian", header(std::string("\x83\x00", 2), std::string("\0\x06", 2) + std::string(12, '\0') + std::string("\0\x1C", 2)),
         "H8/300"},
        {"no sections", header("\x5A\x80", ""), nullptr},
        {"a section count no linker writes", header(std::string("\x83\x00", 2), "\xFF\xFF"), nullptr},
        {"shorter than a header", std::string("\x5A\x80\x01\x00", 4), nullptr},
        {"a ROM image's first bytes", header("\x3E\x01", "\xC3\x00\x00"), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<CoffFile> coff = coffFileOf(c.head);
        ASSERT_EQ(coff.has_value(), c.machine != nullptr);
        if (coff) {
            EXPECT_EQ(coff->machine, c.machine);
        }
    }
    const CoffFile z80{"Z80", "z80-unknown-coff-objcopy"};
    EXPECT_EQ(coffAdvice("out/fw.out", z80), "out/fw.out is a COFF file for the Z80, not a ROM image: convert it with "
                                             "`z80-unknown-coff-objcopy -O ihex out/fw.out out/fw.hex`, then load "
                                             "out/fw.hex");
    // Never advice that would write over the file itself.
    EXPECT_NE(coffAdvice("fw.hex", z80).find("-O ihex fw.hex fw.hex.hex`"), std::string::npos);
}

// What the real linkers write, where their packages are installed.
TEST(CoffFile, TheLinkersOutputIsToldAndItsAdviceConvertsIt)
{
    ToolDir dir;
    struct Linker {
        const char* as;
        const char* ld;
        const char* source;
        const char* machine;
    };
    const Linker linkers[] = {
        {"z80-unknown-coff-as", "z80-unknown-coff-ld", "\t.text\n_start:\n\tld a,1\n\tjp _start\n", "Z80"},
        {"h8300-hitachi-coff-as", "h8300-hitachi-coff-ld", "\t.text\n_start:\n\tmov.w r0,r1\n\tbra _start\n",
         "H8/300"},
    };
    int ran = 0;
    for (const Linker& l : linkers) {
        SCOPED_TRACE(l.machine);
        if (dir.sh(std::string("command -v ") + l.ld + " >/dev/null") != 0)
            continue;
        dir.put("fw.s", l.source);
        ASSERT_EQ(dir.sh(std::string(l.as) + " -o fw.o fw.s && " + l.ld + " -o fw.out fw.o"), 0);
        const std::optional<CoffFile> coff = coffFileOf(dir.get("fw.out"));
        ASSERT_TRUE(coff.has_value());
        EXPECT_EQ(coff->machine, l.machine);
        const std::string advice = coffAdvice("fw.out", *coff);
        const std::size_t from = advice.find('`') + 1;
        ASSERT_EQ(dir.sh(advice.substr(from, advice.find('`', from) - from)), 0);
        EXPECT_EQ(dir.get("fw.hex").substr(0, 1), ":");
        // eprom-load refuses it by content, and says what it is after the
        // format error when told another format.
        const std::string out = dir.path("fw.out").string();
        const CliResult guessed = runCli({"--port", "sim", out});
        EXPECT_EQ(guessed.status, 2);
        EXPECT_NE(guessed.err.find(coffAdvice(out, *coff)), std::string::npos) << guessed.err;
        // Whatever its name says; and --format bin loads its bytes, saying so.
        ASSERT_EQ(dir.sh("cp fw.out fw.bin"), 0);
        const std::string bin = dir.path("fw.bin").string();
        EXPECT_EQ(runCli({"--port", "sim", bin}).status, 2);
        const CliResult asBin = runCli({"--port", "sim", "--format", "bin", bin});
        EXPECT_EQ(asBin.status, 3);
        EXPECT_NE(asBin.err.find(bin + " holds a COFF file for the " + l.machine), std::string::npos) << asBin.err;
        const CliResult asHex = runCli({"--port", "sim", "--format", "ihex", out});
        EXPECT_EQ(asHex.status, 3);
        EXPECT_NE(asHex.err.find(out + " is a COFF file for the " + l.machine), std::string::npos) << asHex.err;
        ++ran;
    }
    if (ran == 0)
        GTEST_SKIP() << "no COFF linker installed (scripts/install-deps.sh installs binutils-z80 and binutils-h8300-hms)";
}

} // namespace
} // namespace eprom::test
