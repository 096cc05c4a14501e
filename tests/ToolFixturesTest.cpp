// Images written by real tools (srec_cat, GNU objcopy) must land in the
// emulator exactly as srec_cat itself places them in a 64 KiB binary. The
// fixtures are made afresh at test time from a pseudo-random pattern, in
// every line-end convention.
#include "support/LoadFixture.h"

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
            // A well-formed file has nothing doubtful in it.
            EXPECT_EQ(f.host.findings, std::vector<std::string>{}) << c.name;
        }
    }
}

} // namespace
} // namespace eprom::test
