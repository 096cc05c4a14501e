// Telling an image's format from its content and name (loaders/FormatGuess.h),
// and reading a pipe whole for that (app/AutoFormat.h). The records with
// good checksums below were written by python3 from their bytes; the
// S-records' twins by srec_cat agree.
#include "app/AutoFormat.h"
#include "loaders/FormatGuess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "support/TestSupport.h"

namespace eprom::test {
namespace {

const auto H = FileFormat::IntelHex;
const auto M = FileFormat::Motorola;
const auto B = FileFormat::Binary;
const std::optional<FileFormat> none;

const std::string kIntel = ":02001000A0A1AD\n:02002000B0B17D\n:00000001FF\n";

// A 255-byte Intel HEX data record, the longest there is, with its checksum.
std::string longestRecord()
{
    std::string line = ":FF123400";
    unsigned sum = 0xFF + 0x12 + 0x34;
    char pair[3];
    for (unsigned i = 0; i < 255; ++i) {
        std::snprintf(pair, sizeof pair, "%02X", i);
        line += pair;
        sum += i;
    }
    std::snprintf(pair, sizeof pair, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    return line + pair;
}

TEST(FormatGuess, ContentIsTheFirstRecordLikeLine)
{
    struct Case {
        const char* what;
        std::string head;
        std::optional<FileFormat> format;
        // clang-format off
    } const cases[] = {
        {"Intel HEX", kIntel, H},
        {"Intel HEX, CR LF", ":02001000A0A1AD\r\n:00000001FF\r\n", H},
        {"Intel HEX, lower-case digits", ":02001000a0a1ad\n", H},
        {"Intel HEX, blanks after the record", ":02001000A0A1AD \t\r\n", H},
        {"Intel HEX, no line end", ":02001000A0A1AD", H},
        {"Intel HEX, extended segment record first", ":020000021000EC\n", H},
        {"Intel HEX, longest record", longestRecord() + "\n", H},
        {"a tool's header line first", "; made by the assembler, v2.1\n" + kIntel, H},
        {"blank lines and a UTF-8 comment first", "\n\r\n# r\xC3\xB6m\n" + kIntel, H},
        {"a text line that starts with S", "Some words first\n" + kIntel, H},
        {"S19", "S0060000686472BB\nS1050010A0A1A9\nS9030000FC\n", M},
        {"S28", "S206010010A0A1A7\nS804000000FB\n", M},
        {"S37", "S30700010010A0A1A6\nS70500000000FA\n", M},
        {"Intel HEX with a bad checksum", ":02001000A0A1AE\n:02002000B0B17D\n", none},
        {"Intel HEX, length says 3", ":03001000A0A1AD\n", none},
        {"Intel HEX, type 06", ":0100000601F8\n", none},
        {"Intel HEX, odd digit count", ":02001000A0A1AD0\n", none},
        {"Intel HEX, a space inside", ":02001000A0 A1AD\n", none},
        {"S1 with a bad checksum", "S1050010A0A1AA\n", none},
        {"S1 whose count is too small for its address", "S1020010ED\n", none},
        {"S4 is no record", "S404000001FA\n", none},
        {"the first record decides: broken S1, then Intel HEX", "S1050010A0A1AA\n" + kIntel, none},
        {"a binary whose first byte is ':'", std::string(":\x00\x12\x34\n", 5) + kIntel, none},
        {"a binary that starts with a record's digits", ":02001000\x01\x02\xFF\n" + kIntel, none},
        {"a control character before the first record", std::string("ab\x01\n") + kIntel, none},
        {"text without records", "Release notes\nNothing to load here.\n", none},
        {"empty", "", none},
        {"a record after the first 4 KiB", std::string(4095, ' ') + "\n" + kIntel, none},
        {"a record just inside the first 4 KiB", std::string(4080, ' ') + "\n" + ":00000001FF\n", H},
        {"an ELF object", std::string("\x7F" "ELF\x02\x01\x01\0", 8), none},
    };
    // clang-format on
    for (const auto& c : cases) {
        EXPECT_EQ(formatOfContent(c.head), c.format) << c.what;
        EXPECT_EQ(looksLikeImage(c.head), c.format.has_value()) << c.what;
    }
}

TEST(FormatGuess, NameEndings)
{
    struct Case {
        const char* name;
        std::optional<FileFormat> format;
        // clang-format off
    } const cases[] = {
        {"rom.hex", H}, {"ROM.HEX", H}, {"a/b.c/rom.ihx", H}, {"rom.iHex", H},
        {"rom.s19", M}, {"rom.S28", M}, {"rom.s37", M}, {"rom.srec", M}, {"rom.mot", M},
        {"rom.bin", B}, {"rom.ROM", B}, {"rom.img", B}, {"rom.raw", B},
        {"rom", none}, {"rom.elf", none}, {"rom.hex.txt", none}, {"rom.hex/", none}, {"out.hex/rom", none},
        {".hex", none}, {"", none}, {"rom.s1", none}, {"romhex", none},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(formatOfName(c.name), c.format) << c.name;
}

// The content first, the name after it; an ELF object never gets a format.
TEST(FormatGuess, ContentThenName)
{
    const std::string elf("\x7F" "ELF\x01\x01\x01\0", 8);
    struct Case {
        const char* what;
        std::string head;
        const char* name;
        std::optional<FileFormat> format;
        FormatGuess::By by;
        bool elf;
        // clang-format off
    } const cases[] = {
        {"S-records named .hex", "S1050010A0A1A9\n", "rom.hex", M, FormatGuess::By::Content, false},
        {"broken Intel HEX named .hex", ":02001000A0A1AE\n", "rom.hex", H, FormatGuess::By::Name, false},
        {"binary named .bin", std::string("\x00\x01", 2), "rom.bin", B, FormatGuess::By::Name, false},
        {"binary from ':' named .bin", ":\x7F\x80", "rom.bin", B, FormatGuess::By::Name, false},
        {"binary from a pipe", std::string("\x00\x01", 2), "", none, FormatGuess::By::Nothing, false},
        {"an ELF file named .bin", elf, "fw.bin", FileFormat::Elf, FormatGuess::By::Content, true},
        {"an ELF file", elf, "fw.elf", FileFormat::Elf, FormatGuess::By::Content, true},
        {"an ELF file from a pipe", elf, "", FileFormat::Elf, FormatGuess::By::Content, true},
        {"text with no records", "hello\n", "notes.txt", none, FormatGuess::By::Nothing, false},
    };
    // clang-format on
    for (const auto& c : cases) {
        const FormatGuess guess = guessFormat(c.head, c.name);
        EXPECT_EQ(guess.format, c.format) << c.what;
        EXPECT_EQ(guess.by, c.by) << c.what;
        EXPECT_EQ(guess.elf, c.elf) << c.what;
    }
}

// A pipe read whole: to its end, or until the stop flag, or refused past
// the limit. The writer's side is filled (and closed or kept open) before
// the read, so every row is decided without waiting on time.
TEST(FormatGuess, PipesReadWhole)
{
    struct Case {
        const char* what;
        std::string sent;
        bool writerStays; // the writer keeps the pipe open after `sent`
        bool stopFirst;   // the stop flag is set before the read
        std::size_t limit;
        PipeRead::End end;
        const char* problemHas;
        // clang-format off
    } const cases[] = {
        {"a whole pipe", kIntel, false, false, kPipeLimit, PipeRead::End::Read, ""},
        {"an empty pipe", "", false, false, kPipeLimit, PipeRead::End::Read, ""},
        {"exactly the limit", std::string(100, 'x'), false, false, 100, PipeRead::End::Read, ""},
        {"one byte past the limit", std::string(101, 'x'), false, false, 100, PipeRead::End::Failed,
         "(a pipe) is larger than 100 bytes"},
        // Its size is the reason, not its format: the first line is good.
        {"a good record past the limit", kIntel + std::string(100, 'x'), false, false, 100, PipeRead::End::Failed,
         "(a pipe) is larger than 100 bytes, too much to keep"},
        {"a stop while the writer is quiet", "S1", true, true, kPipeLimit, PipeRead::End::Stopped, ""},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        ASSERT_EQ(::write(ends[1], c.sent.data(), c.sent.size()), static_cast<ssize_t>(c.sent.size()));
        if (!c.writerStays)
            ::close(ends[1]);
        const std::atomic<bool> stop{c.stopFirst};
        const std::string name = "/proc/self/fd/" + std::to_string(ends[0]);
        const PipeRead read = readPipe(name, stop, c.limit);
        EXPECT_EQ(read.end, c.end);
        EXPECT_NE(read.problem.find(c.problemHas), std::string::npos) << read.problem;
        EXPECT_EQ(read.problem.find("cannot tell the format"), std::string::npos) << read.problem;
        if (c.end == PipeRead::End::Read) {
            ASSERT_NE(read.image, nullptr);
            EXPECT_EQ(read.image->data, c.sent);
            EXPECT_EQ(read.image->name, name);
        }
        ::close(ends[0]);
        if (c.writerStays)
            ::close(ends[1]);
    }
    std::atomic<bool> stop{false};
    EXPECT_EQ(readPipe("/nonexistent/pipe", stop).end, PipeRead::End::NotOpened);
}

// A FIFO that no writer has opened yet is waited for; the stop flag ends
// the wait.
TEST(FormatGuess, StopWhileAFifoWaitsForItsWriter)
{
    TempFile folder("");
    const std::string fifo = (folder.dir() / "later").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_TRUE(isPipe(fifo));
    EXPECT_FALSE(isPipe(folder.path()));
    const std::atomic<bool> stop{true};
    EXPECT_EQ(readPipe(fifo, stop).end, PipeRead::End::Stopped);
}

} // namespace
} // namespace eprom::test
