/*
 * Checks what the user sees while a load runs, in two steps. The first test gives
 * CliHost::progressLine a count, a time and a total and compares the finished text. The second
 * lets a CliHost work out the total itself from the file size, format, lane and offset, and reads
 * the painted line back from a temporary file.
 */
#include "app/CliHost.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace eprom::test {
namespace {

// A total of -1 means unknown and leaves out the bar and the time left; zero seconds leaves out
// the rate and the time left. For 100 of 6100 bytes in one second the share, 1.6%, is cut to 1%,
// no cell of the bar is filled, and the 6000 bytes left at 100 B/s give 1:00.
TEST(CliProgress, LineShowsCountRateAndForBinaryImagesTheTimeLeft)
{
    struct Case {
        std::int64_t count;
        const char* word;
        const char* unit;
        double seconds;
        std::int64_t total;
        std::string line;
        // clang-format off
    } const cases[] = {
        {32768, "  Byte", "B", 2.0, 65536, "32768  Byte  [##########----------] 50%  16.4 kB/s  ETA 0:02"},
        {100, "  Byte", "B", 1.0, 6100, "100  Byte  [--------------------] 1%  100 B/s  ETA 1:00"},
        {65536, "  Byte", "B", 4.0, 65536, "65536  Byte  [####################] 100%  16.4 kB/s  ETA 0:00"},
        {17, "  Line", "lines", 0.5, -1, "17  Line  34 lines/s"},
        {4000000, "  Byte", "B", 2.0, -1, "4000000  Byte  2.0 MB/s"},
        {5, "  Byte", "B", 0.0, 10, "5  Byte  [##########----------] 50%"},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(CliHost::progressLine(c.count, c.word, c.unit, c.seconds, c.total), c.line) << c.line;
}

// The share done rests on how many bytes the lane will write out of the file.
TEST(CliProgress, BinaryTotalFollowsTheLane)
{
    struct Case {
        ByteLane lane;
        std::string offset;
        int size;
        std::int64_t done; // the last count shown
        std::string share;
        FileFormat format = FileFormat::Binary;
        // clang-format off
    } const cases[] = {
        {ByteLane::AllBytes, "0000 ", 5, 4, "] 80%"},
        {ByteLane::OddBytes, "0001 ", 5, 2, "] 66%"},  // positions 0, 2, 4
        {ByteLane::EvenBytes, "0001 ", 5, 1, "] 50%"}, // positions 1, 3
        {ByteLane::OddBytes, "12G5", 5, 1, "] 50%"},   // a bad digit zeroes the lowest bit
        {ByteLane::EvenBytes, "12G5", 5, 2, "] 66%"},
        // A PRG file's bytes follow its load address ("xx": 7878), from it.
        {ByteLane::AllBytes, "0000 ", 7, 4, "] 80%", FileFormat::Prg},
        {ByteLane::OddBytes, "0001 ", 7, 2, "] 66%", FileFormat::Prg}, // addresses 7879, 787B, 787D
    };
    // clang-format on
    for (const auto& c : cases) {
        TempFile image(std::string(static_cast<std::size_t>(c.size), 'x'));
        CliSettings settings;
        settings.format = c.format;
        settings.lane = c.lane;
        settings.offsetText = c.offset;
        settings.image = image.path();
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        {
            CliHost host(settings, out, err, true);
            for (std::int64_t i = 1; i <= c.done; ++i)
                host.showProgress(i, "  Byte");
            host.finish();
        }
        // A stream that was written to must be repositioned before it is read.
        std::rewind(err);
        char buffer[4096] = {};
        const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, err);
        const std::string painted(buffer, n);
        // Only the text after the last carriage return counts, because earlier counts were painted
        // before it and show smaller shares.
        const std::string last = painted.substr(painted.rfind('\r'));
        EXPECT_NE(last.find(c.share), std::string::npos) << c.offset << " " << last;
        std::fclose(out);
        std::fclose(err);
    }
}

} // namespace
} // namespace eprom::test
