// One finished version of the image per load: what a snapshot of the file
// says, and the watch's judge under the races a save can make with it. Each
// race is made certain by a hook: the save (or the delete) happens between
// the watch's decision to load and its open, or during its read, and the
// writer finishes when the judge starts to wait. No assertion looks at a
// duration.
#include "control/SaveWatch.h"
#include "control/TextEscapes.h"
#include "support/ElfBuilder.h"
#include "support/TestSupport.h"
#include "support/WatchSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace eprom {

// Names, not numbers, in a failure's message.
void PrintTo(SaveWatch::Wait why, std::ostream* out)
{
    static const char* const names[] = {"Writer", "Empty", "Unfinished", "Unsettled", "Quiet", "Held", "Starting"};
    *out << names[static_cast<int>(why)];
}
void PrintTo(SaveWatch::Version::Kind kind, std::ostream* out)
{
    static const char* const names[] = {"Image", "Gone", "NotRegular", "Unreadable", "Stopped"};
    *out << names[static_cast<int>(kind)];
}
void PrintTo(Snapshot::State state, std::ostream* out)
{
    static const char* const names[] = {"Ready", "Empty", "Unfinished", "WriterActive", "Gone", "NotRegular",
                                        "Unreadable"};
    *out << names[static_cast<int>(state)];
}

namespace test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using State = Snapshot::State;
using Kind = SaveWatch::Version::Kind;
using Wait = SaveWatch::Wait;

const std::string kHex = ":0400000011223344EE\n:0400100055667788DE\n:00000001FF\n";
const std::string kHex2 = ":04000000A1A2A3A4EE\n:04001000B5B6B7B8DE\n:00000001FF\n";
const std::string kSrec = "S107000011223344FF\nS107001055667788FF\n";

// A linker's output, in two versions: its section headers last, as GNU ld
// writes them.
std::string linkerOutput(const std::string& code)
{
    ElfBuilder elf = ElfBuilder::oneSegment(code, 0x1000, 0x1000, false, true);
    elf.sections = {{1, 6, 0x1000, ElfBuilder::kBodyAt, code.size()}};
    elf.sectionsLast = true;
    return elf.build();
}
const std::string kElf = linkerOutput("\x4E\x71\x4E\x75");
const std::string kElf2 = linkerOutput("\x60\xFE\x4E\x71");

void append(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

// Whether this file system grants read leases to this process (ext4 and
// tmpfs do to the file's owner; some container file systems do not).
bool leasesWork(const fs::path& file)
{
    const int fd = ::open(file.c_str(), O_RDONLY);
    const bool granted = fd >= 0 && ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
    if (granted)
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
    if (fd >= 0)
        ::close(fd);
    return granted;
}

TEST(ImageSnapshot, WhatTheFileSays)
{
    struct Case {
        const char* what;
        FileFormat format;
        std::function<void(const fs::path& image)> make;
        State state;
        bool finished = false;
        const char* kind = "";
        // clang-format off
    } const cases[] = {
        {"Intel HEX ending in its end record", FileFormat::IntelHex, [](const fs::path& p) { write(p, kHex); },
         State::Ready, true},
        {"Intel HEX whose end record has no line end", FileFormat::IntelHex,
         [](const fs::path& p) { write(p, kHex.substr(0, kHex.size() - 1)); }, State::Ready, true},
        {"Intel HEX without its end record", FileFormat::IntelHex,
         [](const fs::path& p) { write(p, kHex.substr(0, 40)); }, State::Unfinished},
        {"Intel HEX cut inside its end record", FileFormat::IntelHex,
         [](const fs::path& p) { write(p, kHex.substr(0, kHex.size() - 3)); }, State::Unfinished},
        {"S-record cut inside a record", FileFormat::Motorola,
         [](const fs::path& p) { write(p, kSrec.substr(0, 25)); }, State::Unfinished},
        // Some tools leave the termination record out: ready, but its end
        // does not prove the writer done.
        {"S-record without a termination record", FileFormat::Motorola,
         [](const fs::path& p) { write(p, kSrec); }, State::Ready, false},
        {"S-record ending in S9", FileFormat::Motorola,
         [](const fs::path& p) { write(p, kSrec + "S9030000FC\n"); }, State::Ready, true},
        {"binary", FileFormat::Binary, [](const fs::path& p) { write(p, "\x01\x02"); }, State::Ready, false},
        {"empty", FileFormat::Binary, [](const fs::path& p) { write(p, ""); }, State::Empty},
        // A linker's output is whole with its headers and segments in it;
        // like a binary image, its end does not prove the writer done.
        {"an ELF file", FileFormat::Elf, [](const fs::path& p) { write(p, kElf); }, State::Ready, false},
        {"an ELF file without its section headers yet", FileFormat::Elf,
         [](const fs::path& p) { write(p, kElf.substr(0, kElf.size() - 20)); }, State::Unfinished},
        {"an ELF file cut inside its code", FileFormat::Elf,
         [](const fs::path& p) { write(p, kElf.substr(0, ElfBuilder::kBodyAt + 2)); }, State::Unfinished},
        {"missing", FileFormat::IntelHex, [](const fs::path&) {}, State::Gone},
        {"a FIFO", FileFormat::IntelHex, [](const fs::path& p) { ::mkfifo(p.c_str(), 0644); }, State::NotRegular,
         false, "FIFO"},
        {"a folder", FileFormat::IntelHex, [](const fs::path& p) { fs::create_directory(p); }, State::NotRegular,
         false, "folder"},
        {"a device", FileFormat::IntelHex, [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
         State::NotRegular, false, "device"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFile folder("");
        const fs::path image = folder.dir() / "rom";
        c.make(image);
        const Snapshot snapshot = ImageSnapshot::take(image.string(), c.format);
        EXPECT_EQ(snapshot.state, c.state);
        EXPECT_EQ(snapshot.kind, c.kind);
        if (c.state == State::Ready && leasesWork(image)) {
            EXPECT_EQ(snapshot.finished(), c.finished);
            EXPECT_EQ(snapshot.image->data, readFile(image));
        }
    }
}

// A process that has the image open for writing: under a lease the
// snapshot takes nothing while it does, and the file once it has closed it.
// Without a lease (a network file system) the file is read twice and taken.
TEST(ImageSnapshot, AWriterThatHasTheFileOpen)
{
    TempFile image(kHex, "rom.hex");
    if (!leasesWork(image.path()))
        GTEST_SKIP() << "no read leases on " << image.dir();
    const int writer = ::open(image.path().c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    EXPECT_EQ(ImageSnapshot::take(image.path(), FileFormat::IntelHex).state, State::WriterActive);
    const Snapshot unleased = ImageSnapshot::take(image.path(), FileFormat::IntelHex, {.leases = false, .hook = {}, .fileSystem = {}, .setLease = {}});
    EXPECT_EQ(unleased.state, State::Ready);
    EXPECT_FALSE(unleased.finished()) << "no lease: the writer cannot be known to be done";
    ::close(writer);
    const Snapshot after = ImageSnapshot::take(image.path(), FileFormat::IntelHex);
    EXPECT_EQ(after.state, State::Ready);
    EXPECT_TRUE(after.finished());
}

// The next version, or a stop after `giveUp`: a judge that never decides
// fails, not hangs.
SaveWatch::Version nextAtMost(SaveWatch& saves, std::chrono::milliseconds giveUp)
{
    return atMost(giveUp, [&](const std::atomic<bool>& stop) { return saves.next(stop); });
}

// The races of a save with the watch's load. Each row rewrites the image
// with the old version (the change that makes the watch decide), then acts
// at the hook's moment, the first time only, and once more when the judge
// starts to wait (if it does); the judge must come back with the version
// the row names, never a half or empty one.
TEST(SaveWatch, EachLoadGetsAFinishedVersion)
{
    struct Case {
        const char* what;
        FileFormat format;
        bool leases;
        ImageSnapshot::Step step;
        std::function<void(const fs::path& image, int& writer)> atStep;
        std::function<void(const fs::path& image, int& writer)> atWait;
        std::vector<Wait> waits; // why the judge waited, in order
        Kind kind;
        std::string loaded;
        bool named = false; // the writer told of (it kept the file past the settle time)
        // clang-format off
    } const cases[] = {
        // touch (and a short `cat >`) opens the file and closes it at once:
        // an ordinary save, its writer never named.
        {"a touch: opened and closed within the settle time", FileFormat::IntelHex, true, ImageSnapshot::Step::Open,
         [](const fs::path& p, int& writer) { writer = ::open(p.c_str(), O_WRONLY | O_NONBLOCK); },
         [](const fs::path&, int& writer) { ::close(std::exchange(writer, -1)); }, {Wait::Held}, Kind::Image, ""},
        {"emptied after the decision, then written", FileFormat::IntelHex, true, ImageSnapshot::Step::Open,
         [](const fs::path& p, int&) { write(p, ""); },
         [](const fs::path& p, int&) { write(p, kHex2); }, {Wait::Empty}, Kind::Image, kHex2},
        {"half written after the decision", FileFormat::IntelHex, true, ImageSnapshot::Step::Open,
         [](const fs::path& p, int&) { write(p, kHex2.substr(0, 30)); },
         [](const fs::path& p, int&) { append(p, kHex2.substr(30)); }, {Wait::Unfinished}, Kind::Image, kHex2},
        {"cut inside a record, no lease", FileFormat::Motorola, false, ImageSnapshot::Step::Open,
         [](const fs::path& p, int&) { write(p, kSrec.substr(0, 25)); },
         [](const fs::path& p, int&) { append(p, kSrec.substr(25)); }, {Wait::Unfinished, Wait::Quiet},
         Kind::Image, kSrec},
        {"a writer has it open after the decision", FileFormat::IntelHex, true, ImageSnapshot::Step::Open,
         [](const fs::path& p, int& writer) {
             writer = ::open(p.c_str(), O_WRONLY | O_TRUNC);
             ASSERT_EQ(::write(writer, kHex2.data(), 30), 30);
         },
         [](const fs::path&, int& writer) {
             ASSERT_EQ(::write(writer, kHex2.data() + 30, kHex2.size() - 30), static_cast<ssize_t>(kHex2.size() - 30));
             ::close(std::exchange(writer, -1));
         },
         {Wait::Writer}, Kind::Image, kHex2},
        // The kernel tells of a close a moment before it counts the writer
        // gone, and the event may be taken before that: a writer that leaves
        // with no event for the watch to see (it wrote through a link in
        // another folder) stands for it. The judge looks again regardless.
        {"a writer that leaves without an event", FileFormat::IntelHex, true, ImageSnapshot::Step::Open,
         [](const fs::path& p, int& writer) {
             fs::create_directory(p.parent_path() / "elsewhere");
             fs::create_hard_link(p, p.parent_path() / "elsewhere" / "rom");
             writer = ::open((p.parent_path() / "elsewhere" / "rom").c_str(), O_WRONLY | O_TRUNC);
             ASSERT_EQ(::write(writer, kHex2.data(), 30), 30);
         },
         [](const fs::path&, int& writer) {
             ASSERT_EQ(::write(writer, kHex2.data() + 30, kHex2.size() - 30), static_cast<ssize_t>(kHex2.size() - 30));
             ::close(std::exchange(writer, -1));
         },
         {Wait::Writer}, Kind::Image, kHex2},
        // The writer's open breaks the lease (it fails here, non-blocking, as
        // GNU touch's does) and its save comes once the lease is given back.
        {"a writer opens it during the read", FileFormat::IntelHex, true, ImageSnapshot::Step::Read,
         [](const fs::path& p, int&) {
             const int fd = ::open(p.c_str(), O_WRONLY | O_NONBLOCK);
             ASSERT_LT(fd, 0) << "the lease held the writer off";
             ASSERT_EQ(errno, EWOULDBLOCK);
         },
         [](const fs::path& p, int&) { write(p, kHex2); }, {Wait::Writer}, Kind::Image, kHex2},
        {"deleted after the decision", FileFormat::IntelHex, true, ImageSnapshot::Step::Open,
         [](const fs::path& p, int&) { fs::remove(p); }, {}, {}, Kind::Gone, ""},
        {"a FIFO in its place", FileFormat::IntelHex, true, ImageSnapshot::Step::Open,
         [](const fs::path& p, int&) { fs::remove(p); ::mkfifo(p.c_str(), 0644); }, {}, {}, Kind::NotRegular, ""},
        // Closed, but a binary image cannot tell its writer done: a save close
        // behind it within the quiet time is the one loaded.
        {"a binary image saved twice in a row", FileFormat::Binary, true, ImageSnapshot::Step::Open, {},
         [](const fs::path& p, int&) { write(p, "second"); }, {Wait::Quiet, Wait::Quiet}, Kind::Image, "second"},
        // A linker's output written in two parts: loaded once, whole.
        {"a linker's output written in two parts", FileFormat::Elf, true, ImageSnapshot::Step::Open,
         [](const fs::path& p, int&) { write(p, kElf2.substr(0, ElfBuilder::kBodyAt + 1)); },
         [](const fs::path& p, int&) { append(p, kElf2.substr(ElfBuilder::kBodyAt + 1)); },
         {Wait::Unfinished, Wait::Quiet}, Kind::Image, kElf2},
        {"an S-record without termination record waits only for the quiet", FileFormat::Motorola, true,
         ImageSnapshot::Step::Open, {}, {}, {Wait::Quiet}, Kind::Image, ""},
        // Finished: no writer as it was read, and it ends in its end record.
        {"a finished Intel HEX loads without waiting", FileFormat::IntelHex, true, ImageSnapshot::Step::Open, {}, {},
         {}, Kind::Image, ""},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFile folder("");
        const fs::path image = folder.dir() / "rom";
        const std::string old = c.format == FileFormat::IntelHex   ? kHex
                                : c.format == FileFormat::Motorola ? kSrec
                                : c.format == FileFormat::Elf      ? kElf
                                                                   : std::string("old");
        write(image, "x");
        if (c.leases && !leasesWork(image))
            continue; // the rows without leases still run

        FileWatcher watcher(image);
        SaveWatch saves(watcher, image.string(), c.format, 50ms);
        int writer = -1;
        bool stepped = false;
        ImageSnapshot::Options options;
        options.leases = c.leases;
        options.hook = [&](ImageSnapshot::Step step) {
            if (step == c.step && !std::exchange(stepped, true) && c.atStep)
                c.atStep(image, writer);
        };
        saves.setSnapshotOptions(options);
        std::vector<Wait> waits;
        saves.setWaitHook([&](Wait why) {
            waits.push_back(why);
            if (waits.size() == 1 && c.atWait)
                c.atWait(image, writer);
        });
        bool named = false;
        saves.setHeldHook([&](const std::optional<WriterProcess>&) { named = true; });
        write(image, old); // the save that makes the watch decide
        const SaveWatch::Version version = nextAtMost(saves, 20s);
        if (writer >= 0)
            ::close(writer);
        EXPECT_EQ(version.kind, c.kind);
        EXPECT_EQ(waits, c.waits);
        EXPECT_EQ(named, c.named);
        if (c.kind == Kind::Image) {
            ASSERT_NE(version.image, nullptr);
            EXPECT_EQ(version.image->data, c.loaded.empty() ? old : c.loaded);
            EXPECT_EQ(version.image->name, image.string());
        }
    }
}

// On a polled mount (a shared folder) neither an event nor the file's cached
// attributes need tell of a write made elsewhere: a change has settled when
// the bytes, read afresh, are the same after the settle time. The second
// save here is made through a link in another folder (no event) and keeps
// the size, and the watch's own poll of the attributes does not come round
// meanwhile.
TEST(SaveWatch, OnAPolledMountTheBytesSettleAChange)
{
    TempFile folder("");
    const fs::path image = folder.dir() / "rom.bin";
    write(image, "x");
    fs::create_directory(folder.dir() / "elsewhere");
    fs::create_hard_link(image, folder.dir() / "elsewhere" / "rom.bin");
    FileWatcher watcher(image, WatchPolling{true, std::chrono::milliseconds(60000)});
    SaveWatch saves(watcher, image.string(), FileFormat::Binary, 50ms);
    std::vector<Wait> waits;
    saves.setWaitHook([&](Wait why) {
        waits.push_back(why);
        if (waits.size() == 1)
            std::fstream(folder.dir() / "elsewhere" / "rom.bin", std::ios::in | std::ios::out | std::ios::binary)
                << "second";
    });
    write(image, "first!");
    const SaveWatch::Version version = nextAtMost(saves, 20s);
    ASSERT_EQ(version.kind, Kind::Image);
    EXPECT_EQ(version.image->data, "second");
    EXPECT_EQ(waits, (std::vector<Wait>{Wait::Unsettled, Wait::Unsettled}));
}

// A text image that stays unfinished is loaded as it is once it has not
// changed for the limit (the load then says so); a change before it is
// waited out instead.
TEST(SaveWatch, AnUnfinishedImageThatStaysSoIsLoadedAsItIs)
{
    TempFile image("x", "rom.hex");
    FileWatcher watcher(image.path());
    SaveWatch saves(watcher, image.path(), FileFormat::IntelHex, 50ms);
    saves.setUnfinishedLimit(300ms);
    int waits = 0;
    saves.setWaitHook([&](Wait why) {
        EXPECT_EQ(why, Wait::Unfinished);
        ++waits;
    });
    write(image.path(), kHex.substr(0, 40));
    const SaveWatch::Version version = nextAtMost(saves, 20s);
    ASSERT_EQ(version.kind, Kind::Image);
    EXPECT_EQ(version.image->data, kHex.substr(0, 40));
    EXPECT_EQ(waits, 1);
}


// A read lease tells of every writer only where the kernel sees every open.
// 9p reports its host's file system's magic: its mount type tells it apart.
TEST(ImageSnapshot, LeasesOnlyWhereTheKernelKnowsEveryWriter)
{
    struct Case {
        std::uint64_t magic;
        const char* type;
        bool local;
    } const cases[] = {
        {0xEF53, "ext4", true},         {0x58465342, "xfs", true}, {0x9123683E, "btrfs", true},
        {0xF2F52010, "f2fs", true},     {0x01021994, "tmpfs", true}, {0xEF53, "", true},
        {0xEF53, "9p", false},          {0x6969, "nfs4", false},   {0x6969, "", false},
        {0xFE534D42, "cifs", false},    {0x65735546, "fuse.sshfs", false},
        {0x65735546, "virtiofs", false}, {0x794C7630, "overlay", false}, {0x12345678, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type + (" 0x" + std::to_string(c.magic)));
        EXPECT_EQ(leasesKnowEveryWriter(FileSystemId{c.magic, c.type}), c.local);
    }
}

// An NFSv4 client without a read delegation answers F_SETLEASE with EAGAIN
// though nobody writes: on a file system not known to be local no lease is
// asked for, and the image is read twice and taken at once. On a local one
// the same refusal means a writer that has the file open, and the bytes are
// kept for the judge.
TEST(ImageSnapshot, ALeaseRefusalMeansAWriterOnlyOnALocalDisk)
{
    struct Case {
        const char* what;
        FileSystemId system;
        State state;
        int asked; // F_SETLEASE calls
    } const cases[] = {
        {"NFS", {0x6969, "nfs4"}, State::Ready, 0},
        {"9p over ext4", {0xEF53, "9p"}, State::Ready, 0},
        {"FUSE", {0x65735546, "fuse.sshfs"}, State::Ready, 0},
        {"ext4", {0xEF53, "ext4"}, State::WriterActive, 1},
    };
    TempFile image(kHex, "rom.hex");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int asked = 0;
        ImageSnapshot::Options options;
        options.fileSystem = [&](int) { return c.system; };
        options.setLease = [&](int, int) {
            ++asked;
            errno = EAGAIN;
            return -1;
        };
        const Snapshot snapshot = ImageSnapshot::take(image.path(), FileFormat::IntelHex, options);
        EXPECT_EQ(snapshot.state, c.state);
        EXPECT_EQ(asked, c.asked);
        ASSERT_NE(snapshot.image, nullptr);
        EXPECT_EQ(snapshot.image->data, kHex);
        EXPECT_FALSE(snapshot.finished());

        FileWatcher watcher(image.path());
        SaveWatch saves(watcher, image.path(), FileFormat::IntelHex, 50ms);
        saves.setSnapshotOptions(options);
        std::vector<Wait> waits;
        saves.setWaitHook([&](Wait why) { waits.push_back(why); });
        const SaveWatch::Version version = atMost(20s, [&](const std::atomic<bool>& stop) { return saves.now(stop); });
        EXPECT_EQ(version.kind, Kind::Image);
        EXPECT_EQ(waits, c.state == State::Ready ? std::vector<Wait>{} : std::vector<Wait>{Wait::Held});
    }
}

// A writer that keeps the image open and saves in place (hexedit; `exec
// 3>>rom.hex`): each save whose bytes stay the same for the settle time is
// loaded while the writer still has the file, also the first one of a watch
// that starts after it opened the file; the process is named once.
TEST(SaveWatch, AWriterThatKeepsTheFileOpenDoesNotStopTheLoads)
{
    TempFile image(kHex, "rom.hex");
    if (!leasesWork(image.path()))
        GTEST_SKIP() << "no read leases on " << image.dir();
    const int writer = ::open(image.path().c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    FileWatcher watcher(image.path());
    SaveWatch saves(watcher, image.path(), FileFormat::IntelHex, 50ms);
    std::vector<std::optional<WriterProcess>> told;
    saves.setHeldHook([&](const std::optional<WriterProcess>& process) { told.push_back(process); });
    std::vector<Wait> waits;
    saves.setWaitHook([&](Wait why) { waits.push_back(why); });

    const SaveWatch::Version first = atMost(20s, [&](const std::atomic<bool>& stop) { return saves.now(stop); });
    ASSERT_EQ(first.kind, Kind::Image);
    EXPECT_EQ(first.image->data, kHex);
    for (const std::string& save : {kHex2, kHex}) {
        ASSERT_EQ(::pwrite(writer, save.data(), save.size(), 0), static_cast<ssize_t>(save.size()));
        const SaveWatch::Version next = nextAtMost(saves, 20s);
        ASSERT_EQ(next.kind, Kind::Image);
        EXPECT_EQ(next.image->data, save);
    }
    ::close(writer);
    EXPECT_EQ(waits, std::vector<Wait>(3, Wait::Held));
    ASSERT_EQ(told.size(), 1u) << "the writer is named once";
    ASSERT_TRUE(told[0].has_value()) << "this process holds it, and /proc shows it";
    EXPECT_EQ(told[0]->pid, ::getpid());
    EXPECT_EQ(heldOpenNotice("rom.hex", told[0], 200ms),
              "rom.hex is held open for writing by " + shellQuoted(told[0]->program) + " (pid " +
                  std::to_string(::getpid()) + "); loading each save that stays unchanged for 200 ms");
}

// A writer that truncates the image and keeps it open (a build step
// `fix.py < a.hex > rom.hex`, a linker) has only begun while the file is
// empty, or its text has no whole record: that is never taken, also long
// past the settle time (the writer is named then), and the emulator keeps
// the last image. What the writer then finishes is the version, whether it
// closes the file or keeps it.
TEST(SaveWatch, AWriterThatHasOnlyBegunIsNeverLoaded)
{
    struct Case {
        const char* what;
        FileFormat format;
        std::string begun;  // what the writer holds past the settle time
        bool closes;        // it closes the file once it has written the rest
        Wait last;          // the wait for the finished version, after those for the writer
    } const cases[] = {
        // Closed, a binary image cannot tell its writer done: the quiet.
        {"a binary image held empty", FileFormat::Binary, "", true, Wait::Quiet},
        {"an Intel HEX image held empty", FileFormat::IntelHex, "", true, Wait::Starting},
        {"an Intel HEX image inside its first record", FileFormat::IntelHex, kHex2.substr(0, 12), true,
         Wait::Starting},
        {"an S-record image inside its first record, kept open", FileFormat::Motorola, kSrec.substr(0, 10), false,
         Wait::Held},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFile folder("");
        const fs::path image = folder.dir() / "rom";
        write(image, "x");
        if (!leasesWork(image))
            GTEST_SKIP() << "no read leases on " << folder.dir();
        const std::string finished = c.format == FileFormat::Binary     ? std::string("second")
                                     : c.format == FileFormat::Motorola ? kSrec + "S9030000FC\n"
                                                                        : kHex2;
        FileWatcher watcher(image);
        SaveWatch saves(watcher, image.string(), c.format, 50ms);
        int writer = -1;
        bool opened = false;
        ImageSnapshot::Options options;
        options.hook = [&](ImageSnapshot::Step step) {
            if (step != ImageSnapshot::Step::Open || std::exchange(opened, true))
                return;
            writer = ::open(image.c_str(), O_WRONLY | O_TRUNC);
            ASSERT_EQ(::write(writer, c.begun.data(), c.begun.size()), static_cast<ssize_t>(c.begun.size()));
        };
        saves.setSnapshotOptions(options);
        int named = 0;
        saves.setHeldHook([&](const std::optional<WriterProcess>&) { ++named; });
        std::vector<Wait> waits;
        bool rest = false;
        saves.setWaitHook([&](Wait why) {
            waits.push_back(why);
            // Named, so past the settle time, and still waited for: now the
            // rest.
            if (named == 0 || std::exchange(rest, true))
                return;
            const std::string more = finished.substr(c.begun.size());
            ASSERT_EQ(::write(writer, more.data(), more.size()), static_cast<ssize_t>(more.size()));
            if (c.closes)
                ::close(std::exchange(writer, -1));
        });
        write(image, "old"); // the save that makes the watch decide
        const SaveWatch::Version version = nextAtMost(saves, 20s);
        if (writer >= 0)
            ::close(writer);
        ASSERT_EQ(version.kind, Kind::Image);
        EXPECT_EQ(version.image->data, finished);
        EXPECT_EQ(named, 1);
        ASSERT_GE(waits.size(), 2u);
        EXPECT_EQ(std::count(waits.begin(), waits.end() - 1, Wait::Starting), waits.size() - 1)
            << "only a writer that has begun was waited for";
        EXPECT_EQ(waits.back(), c.last);
    }
}

// Ctrl-Z while a lease is held: the program's handler leaves the stop to the
// reader, which makes it once the lease is given back, so that no writer's
// open waits on a stopped program. The moment is made certain by the hook:
// SIGTSTP is raised during the read.
std::string tstpImage;
std::atomic<int> stopsDeferred{0};
std::atomic<int> stopsMade{0};
std::atomic<bool> leaseWasHeld{false};

void stopNow()
{
    ++stopsMade;
    // Where the lease is still held, a writer's non-blocking open fails.
    const int fd = ::open(tstpImage.c_str(), O_WRONLY | O_NONBLOCK);
    leaseWasHeld = fd < 0;
    if (fd >= 0)
        ::close(fd);
}

extern "C" void onTstp(int)
{
    if (ImageSnapshot::deferStop())
        ++stopsDeferred;
    else
        stopNow();
}

TEST(ImageSnapshot, CtrlZDuringTheReadStopsOnceTheLeaseIsGivenBack)
{
    TempFile image(kHex, "rom.hex");
    if (!leasesWork(image.path()))
        GTEST_SKIP() << "no read leases on " << image.dir();
    tstpImage = image.path();
    struct sigaction action {};
    struct sigaction saved {};
    action.sa_handler = onTstp;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(::sigaction(SIGTSTP, &action, &saved), 0);
    ImageSnapshot::setDeferredStop(stopNow);

    ImageSnapshot::Options options;
    options.hook = [](ImageSnapshot::Step step) {
        if (step == ImageSnapshot::Step::Read)
            ::raise(SIGTSTP);
    };
    const Snapshot snapshot = ImageSnapshot::take(image.path(), FileFormat::IntelHex, options);
    EXPECT_EQ(snapshot.state, State::Ready);
    EXPECT_EQ(stopsDeferred.load(), 1);
    EXPECT_EQ(stopsMade.load(), 1);
    EXPECT_FALSE(leaseWasHeld.load()) << "stopped with the lease held";

    // Between snapshots no lease is held: the stop is made at once.
    ::raise(SIGTSTP);
    EXPECT_EQ(stopsDeferred.load(), 1);
    EXPECT_EQ(stopsMade.load(), 2);

    ImageSnapshot::setDeferredStop(nullptr);
    ::sigaction(SIGTSTP, &saved, nullptr);
}

} // namespace
} // namespace test
} // namespace eprom
