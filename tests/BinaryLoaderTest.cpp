/*
 * Runs binary images through the loader into a simulated emulator and checks the bytes stored, the
 * control writes, the host's texts and how the run ends. The tests compare the whole written
 * memory where placement matters, so a stray write shows as well as a missing one. To watch or
 * disturb a run, a test puts its own port into the fixture's link before the load starts. The lane
 * filter's count is also checked on its own, and failures to open are tried with the text formats
 * too.
 */
#include "link/PortReservation.h"
#include "loaders/LaneWriter.h"
#include "support/LoadFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace eprom::test {
namespace {

// The low digit of each byte is its offset in the file, so an expected memory map shows directly
// which file byte went where.
const std::string kSix = bytes({0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5});

// A lane picks bytes by the parity of offset plus file position, and the picked bytes are packed
// from the offset on. With offset 0x11 the even lane takes B1, since 0x11 + 1 = 0x12 is even, and
// stores it at 0x11.
TEST(BinaryLoader, LanesAndOffsets)
{
    struct Case {
        ByteLane lane;
        std::uint16_t offset;
        std::map<int, int> memory;
        std::string end;
        // clang-format off
    } const cases[] = {
        {ByteLane::AllBytes, 0x10,
         {{0x10, 0xB0}, {0x11, 0xB1}, {0x12, 0xB2}, {0x13, 0xB3}, {0x14, 0xB4}, {0x15, 0xB5}}, "End Of Obj File"},
        {ByteLane::EvenBytes, 0x10, {{0x10, 0xB0}, {0x11, 0xB2}, {0x12, 0xB4}}, "End Of ObjFile Even"},
        {ByteLane::OddBytes, 0x10, {{0x10, 0xB1}, {0x11, 0xB3}, {0x12, 0xB5}}, "End Of ObjFile Odd"},
        // An odd offset swaps the lanes; packing starts at the offset itself.
        {ByteLane::EvenBytes, 0x11, {{0x11, 0xB1}, {0x12, 0xB3}, {0x13, 0xB5}}, "End Of ObjFile Even"},
        {ByteLane::OddBytes, 0x11, {{0x11, 0xB0}, {0x12, 0xB2}, {0x13, 0xB4}}, "End Of ObjFile Odd"},
        {ByteLane::AllBytes, 0xFFFE, {{0xFFFE, 0xB0}, {0xFFFF, 0xB1}, {0x0, 0xB2}, {0x1, 0xB3}, {0x2, 0xB4}, {0x3, 0xB5}},
         "End Of Obj File"},
        {ByteLane::OddBytes, 0xFFFF, {{0xFFFF, 0xB0}, {0x0, 0xB2}, {0x1, 0xB4}}, "End Of ObjFile Odd"},
    };
    // clang-format on
    for (const auto& c : cases) {
        LoadFixture f;
        // The status line shows this text and not the numeric offset passed to load(), so the same
        // "ABCD" is expected in every case.
        f.host.offset = "ABCD ";
        EXPECT_EQ(f.load(kSix, FileFormat::Binary, c.lane, c.offset), RunEnd::Completed);
        // Compares all written addresses at once, so a byte of the other lane stored anywhere
        // fails too.
        EXPECT_EQ(f.written(), c.memory) << static_cast<int>(c.lane) << " @" << c.offset;
        EXPECT_EQ(f.host.status, "Offset = ABCD H  " + c.end);
        // 0x04 is the control value that leaves the emulator released.
        EXPECT_EQ(f.sim.controlRegister(), 0x04);
    }
}

TEST(BinaryLoader, OffsetFFFFWrapsToZero)
{
    LoadFixture f;
    f.load(bytes({0x12, 0x34}), FileFormat::Binary, ByteLane::AllBytes, 0xFFFF);
    EXPECT_EQ(f.written(), (std::map<int, int>{{0xFFFF, 0x12}, {0x0000, 0x34}}));
}

// The count that the progress bar's total rests on agrees with what the lane
// filter actually writes, for both parities of start and length.
TEST(LaneWriter, CountAgreesWithWrites)
{
    // No file or loader here: the writer works on a bare link whose port only records.
    LinkState state;
    RecordingPort port;
    EmulatorLink link(port, state);
    // Even and odd starts shift which bytes a lane takes: the odd lane gets 2 of 5 bytes from
    // start 0, but 3 of 5 from start 1. The starts 0xFFFE and 0xFFFF let the longer runs cross the
    // end of the 64 KiB.
    for (const ByteLane lane : {ByteLane::AllBytes, ByteLane::EvenBytes, ByteLane::OddBytes})
        for (const std::uint16_t start : {0x0000, 0x0001, 0xFFFE, 0xFFFF})
            for (const std::uint64_t size : {0, 1, 2, 5, 6}) {
                // A new writer for each size, so no position is carried over from the run before.
                LaneWriter writer(link, lane);
                writer.start(start, start);
                std::uint64_t written = 0;
                for (std::uint64_t i = 0; i < size; ++i)
                    written += writer.put(0) ? 1 : 0;
                // put() tells whether the byte passed the lane filter, so `written` is counted
                // independently of count()'s arithmetic.
                EXPECT_EQ(LaneWriter::count(lane, start, size), written)
                    << static_cast<int>(lane) << " @" << start << " x" << size;
            }
}

TEST(BinaryLoader, ProgressCountsWrittenBytes)
{
    LoadFixture f;
    // Of offsets 0 to 4 the odd lane writes 1 and 3, hence two progress texts for five file bytes.
    f.load(bytes({1, 2, 3, 4, 5}), FileFormat::Binary, ByteLane::OddBytes, 0);
    EXPECT_EQ(f.host.only("progress"), (std::vector<std::string>{"1  Byte", "2  Byte"}));
    f.load(bytes({1, 2, 3}), FileFormat::Binary, ByteLane::AllBytes, 0);
    // The host keeps the texts of both loads, and the second load counts from 1 again.
    EXPECT_EQ(f.host.only("progress"),
              (std::vector<std::string>{"1  Byte", "2  Byte", "1  Byte", "2  Byte", "3  Byte"}));
}

TEST(BinaryLoader, EveryByteValueIsData)
{
    // All 256 values, loaded twice over, include 0x00, line ends and 0x1A, none of which may end
    // or change a binary image.
    std::string all;
    for (int v = 0; v < 256; ++v)
        all.push_back(static_cast<char>(v));
    LoadFixture f;
    f.load(all + all, FileFormat::Binary, ByteLane::AllBytes, 0x100);
    for (int a = 0; a < 512; ++a)
        ASSERT_EQ(f.at(static_cast<std::uint16_t>(0x100 + a)), a % 256) << a;
    // Exactly one store per file byte: none was dropped and none repeated.
    EXPECT_EQ(f.sim.bytesStored(), 512u);
}

TEST(BinaryLoader, LongerThanMemoryWrapsAndOverwrites)
{
    // File offsets 65536 and 65537 come round to addresses 0 and 1 and replace what was there;
    // address 2 keeps its first byte.
    std::string image(65536 + 2, '\x11');
    image[65536] = '\x22';
    image[65537] = '\x33';
    LoadFixture f;
    f.load(image, FileFormat::Binary, ByteLane::AllBytes, 0);
    EXPECT_EQ(f.at(0), 0x22);
    EXPECT_EQ(f.at(1), 0x33);
    EXPECT_EQ(f.at(2), 0x11);
    // Progress counts the bytes written, not the different addresses, so it goes beyond 65536.
    EXPECT_EQ(f.host.progress, "65538  Byte");
}

TEST(BinaryLoader, EmptyFileWritesNothingAndKeepsProgress)
{
    LoadFixture f;
    // A text from before the load, to show that a load without bytes leaves it alone.
    f.host.progress = "earlier";
    RecordingPort port;
    f.link.setPort(port);
    EXPECT_EQ(f.load("", FileFormat::Binary, ByteLane::AllBytes, 0), RunEnd::Completed);
    // Only control writes: the emulator is released at the start and again at the end, with no
    // data between them.
    EXPECT_EQ(port.writes, (std::vector<PortWrite>{{0x37A, 0x04}, {0x37A, 0x04}}));
    EXPECT_EQ(f.host.progress, "earlier");
    EXPECT_EQ(f.host.status, "Offset = 0000 H  End Of Obj File");
}

TEST(BinaryLoader, ReadOnlyImageLoads)
{
    TempFile file(bytes({0x5A}));
    // Opening the image must not ask for write access, which this mode denies to a user other than
    // root.
    ASSERT_EQ(::chmod(file.path().c_str(), 0444), 0);
    LoadFixture f;
    f.host.file = file.path();
    EXPECT_EQ(f.loader.Getfileobj(0), RunEnd::Completed);
    EXPECT_EQ(f.at(0), 0x5A);
}

TEST(LoadRun, FilesThatDoNotOpenAsImages)
{
    TempFile folder("x");
    // This file exists, yet its name holds wildcard characters, so it must be reported as not
    // found all the same.
    TempFile wildcardNamed("x", "*.* ");
    const std::string loop = (folder.dir() / "loop").string();
    // The link points to itself, so resolving it fails with the system's "too many levels" error.
    ASSERT_EQ(::symlink("loop", loop.c_str()), 0);
    // 300 characters are more than the 255 that Linux file systems usually allow in one name.
    const std::string tooLong = (folder.dir() / std::string(300, 'n')).string();
    const std::string dir = folder.dir().string();
    // A missing file keeps its old text; any other cause is named.
    struct Case {
        std::string name;
        std::string box;
        // clang-format off
    } const cases[] = {
        {"*.* ", "File Not Found "}, {"*.*", "File Not Found "}, {"", "File Not Found "},
        {wildcardNamed.path(), "File Not Found "}, {"a?c", "File Not Found "},
        {dir + "/missing.bin", "File Not Found "}, {dir + "/x/missing.bin", "File Not Found "},
        {dir, "Cannot open " + dir + ": it is a folder"},
        {"/dev/zero", "Cannot open /dev/zero: it is a device, not an image file"},
        {"/dev/null", "Cannot open /dev/null: it is a device, not an image file"},
        {loop, "Cannot open " + loop + ": Too many levels of symbolic links"},
        {tooLong, "Cannot open " + tooLong + ": File name too long"},
    };
    // clang-format on
    for (const FileFormat format : {FileFormat::Binary, FileFormat::IntelHex, FileFormat::Motorola}) {
        // The outcome depends on the name alone, so each format must give the same box, events and
        // port writes.
        for (const auto& c : cases) {
            LoadFixture f;
            RecordingPort port;
            f.link.setPort(port);
            f.host.file = c.name;
            f.host.progress = "earlier";
            EXPECT_EQ(f.loader.run(format, ByteLane::AllBytes, 0), RunEnd::OpenFailed) << c.name;
            // The complete list of events: after the box no further status or progress follows, so
            // "Busy" stays.
            EXPECT_EQ(f.host.events, (std::vector<std::string>{"status Busy", "box " + c.box})) << c.name;
            // The single write shows that the emulator is released even when the file cannot be
            // opened, and that nothing else reaches the port.
            EXPECT_EQ(port.writes, (std::vector<PortWrite>{{0x37A, 0x04}})) << c.name;
        }
    }
}

TEST(LoadRun, UnreadableFileIsNotFoundUnlessRoot)
{
    // Permission bits do not stop root from reading, so the open below would succeed.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads any file";
    TempFile file(bytes({1}));
    ASSERT_EQ(::chmod(file.path().c_str(), 0), 0);
    LoadFixture f;
    f.host.file = file.path();
    EXPECT_EQ(f.loader.Getfileobj(0), RunEnd::OpenFailed);
}

} // namespace
} // namespace eprom::test

namespace eprom::test {
namespace {

// Cuts the image short as soon as the first byte reaches the emulator, so
// the reader finds the file shorter than when it was opened.
class TruncatingPort final : public PortOutput {
public:
    // `inner` is kept by reference and must outlive this port.
    TruncatingPort(PortOutput& inner, std::string path) : inner_(inner), path_(std::move(path)) {}
    void out(std::uint16_t port, std::uint8_t value) override
    {
        // 0x378 is the parallel port's data register; control writes to 0x37A pass without
        // touching the file. `done_` is set only when the truncation succeeds, so a failed one is
        // tried again at the next data write.
        if (!done_ && port == 0x378) {
            done_ = ::truncate(path_.c_str(), 10) == 0;
        }
        // The write is still passed on, so the simulated emulator sees the same sequence as
        // without this port.
        inner_.out(port, value);
    }

private:
    PortOutput& inner_;
    std::string path_;
    bool done_ = false;
};

// The count includes the descriptor that the directory iterator itself holds, so only the
// difference between two counts means anything.
int openDescriptors()
{
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

TEST(LoadRun, ReadFailureStopsWithoutSummaryAndClosesFile)
{
    // 200000 bytes when opened, 10 after the first data write: the loader then needs bytes that
    // the file no longer has.
    TempFile file(std::string(200000, '\x42'));
    LoadFixture f;
    TruncatingPort port(f.sim, file.path());
    f.link.setPort(port);
    f.host.file = file.path();
    // Taken once the fixture and the file exist, so whatever they hold open is in both counts.
    const int before = openDescriptors();
    EXPECT_EQ(f.loader.Getfileobj(0), RunEnd::ReadFailed);
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_EQ(f.host.errors, (std::vector<std::string>{"Cannot read " + file.path() + ": Read beyond end of file"}));
    // The status set at the start remains, since the "End Of" summary belongs to completed loads.
    EXPECT_EQ(f.host.status, "Busy");
    EXPECT_EQ(f.sim.controlRegister(), 0x04) << "a read failure releases the emulator";

    // The next run starts afresh and releases the emulator first.
    f.link.setPort(f.sim);
    EXPECT_EQ(f.load(bytes({7}), FileFormat::Binary, ByteLane::AllBytes, 0), RunEnd::Completed);
    EXPECT_EQ(f.sim.controlRegister(), 0x04);
}

} // namespace
} // namespace eprom::test

namespace eprom::test {
namespace {

// Ctrl-Z in the middle of a load: between two bytes the emulator is
// released and the port given back before the program stops, the port is
// claimed again when it goes on, and the load ends whole.
TEST(LoadRun, APauseGivesEverythingBackUntilTheLoadGoesOn)
{
    // The reservation, the port and the pause handler write to this one log, which makes the order
    // between them visible.
    std::vector<std::string> log;
    struct Reservation final : PortReservation {
        std::vector<std::string>& log;
        explicit Reservation(std::vector<std::string>& l) : log(l) {}
        void claim() override { log.push_back("claim"); }
        void release() override { log.push_back("release"); }
    } reservation(log);
    std::atomic<bool> pause{false};
    // The control register's writes; the pause comes with the first strobe.
    struct Port final : PortOutput {
        PortOutput& inner;
        std::vector<std::string>& log;
        std::atomic<bool>& pause;
        Port(PortOutput& i, std::vector<std::string>& l, std::atomic<bool>& p) : inner(i), log(l), pause(p) {}
        void out(std::uint16_t port, std::uint8_t value) override
        {
            if (port == 0x37A)
                log.push_back(value == 0x04 ? "released" : "held");
            // The flag goes up during a byte, before the strobe is passed on. Later strobes can
            // raise it again while the log is short; the limit of 20 entries bounds the number of
            // pauses.
            if (port == 0x37A && value == 0x0D && log.size() < 20)
                pause = true;
            inner.out(port, value);
        }
    };
    LoadFixture f;
    Port port(f.sim, log, pause);
    f.link.setPort(port);
    f.loader.setReservation(&reservation);
    // The handler stands in for the program being stopped and continued; it clears the flag so
    // that the load can go on.
    f.loader.setPause(&pause, [&] {
        log.push_back("suspended");
        pause = false;
    });
    EXPECT_EQ(f.load(std::string("\x11\x22\x33", 3), FileFormat::Binary, ByteLane::AllBytes, 0), RunEnd::Completed);
    const auto at = std::find(log.begin(), log.end(), "suspended");
    ASSERT_NE(at, log.end());
    // Two entries before the first suspension, the suspension and the one after it: the emulator
    // is released while the port is still claimed, and the port is claimed again before anything
    // else happens.
    EXPECT_EQ((std::vector<std::string>(at - 2, at + 2)),
              (std::vector<std::string>{"released", "release", "suspended", "claim"}));
    // The port is claimed before the first control write, and at the end it is given back only
    // after the emulator has been released.
    EXPECT_EQ(log.front(), "claim");
    EXPECT_EQ((std::vector<std::string>(log.end() - 2, log.end())), (std::vector<std::string>{"released", "release"}));
    // The interruption neither loses a byte nor shifts the ones after it.
    EXPECT_EQ(f.written(), (std::map<int, int>{{0, 0x11}, {1, 0x22}, {2, 0x33}}));
}

} // namespace
} // namespace eprom::test
