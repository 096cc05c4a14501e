#include "Controls.h"
#include "ProgramFixture.h"
#include "support/TestSupport.h"
#include "support/WatchIdle.h"

#include "ui/support/LoadReportDialog.h"
#include "ui/support/MemoryMap.h"

#include <QAction>
#include <QComboBox>
#include <QRadioButton>
#include <QTest>

#include <QLineEdit>
#include <QPushButton>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using eprom::test::TempFile;

// File > Reload on Change: the image is watched, and each change loads it
// again, sending only the bytes that differ from what the program last put
// into that emulator. Emulat stays a full load.
class ReloadOnChangeTest : public QObject {
    Q_OBJECT
private slots:
    void aChangeReloadsOnlyWhatChanged();
    void aFormatErrorShowsItsBoxAndTheNextReloadIsFull();
    void theReportHasTheCommandLinesFigures();
    void theReportsMapShowsWhatTheEmulatorHolds();
    void aDeletedImageIsWaitedForWithoutABox();
    void anImageDeletedAsTheWatchDecidesIsWaitedForWithoutABox();
    void anImageChangedWhileAReloadReadsItIsLoadedAgain();
    void onASharedFolderTheWatchSaysItPollsAndReloads();
    void aLinkRepointedToASharedFolderIsSaidAndPolled();
    void aCancelledOpenDialogLeavesTheWatchWaitingForAName();
    void aLongNameIsShortenedInItsMiddleNeverTheLine();
    void aRemovedFolderIsNamed();
    void aWriterThatKeepsTheImageOpenDoesNotStopTheReloads();
    void aVersionAlreadyLoadedIsNoLoad();
    void aWriterThatHasOnlyBegunIsNotLoadedAndRaisesNoBox();
    void anUnfinishedImageIsAFindingOfTheReport();
};

namespace {

void rewrite(const std::string& path, const std::string& contents)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
}

// Waits until the watch's thread sleeps with nothing pending (at most
// 700 ms, past the settle time, where that cannot be seen), then lets the
// window take what the watch handed it: a second load would have come by
// then.
void watchSleeps(int limitMs = 700)
{
    for (int waited = 0; waited < limitMs && !eprom::test::aThreadOfOursSleepsInAWatch(); waited += 5)
        QTest::qWait(5);
    QTest::qWait(20);
}

void noSecondLoad()
{
    watchSleeps();
}

std::string run(const std::string& command)
{
    std::string out;
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

// Emulat with `path` as a binary image on LPT 1: the full load a reload test
// starts from. Returns the emulator it went into.
eprom::SimulatedEmulator& emulatBinary(ProgramFixture& p, const std::string& path)
{
    control<QRadioButton>(p.setup, "butbin")->setChecked(true);
    p.filebox->setText(QString::fromStdString(path));
    QTest::mouseClick(p.butemulat, Qt::LeftButton);
    return p.emulator(0x378);
}

} // namespace

// hexedit keeps its file open and saves in place: each save loads while it
// still has the file.
void ReloadOnChangeTest::aWriterThatKeepsTheImageOpenDoesNotStopTheReloads()
{
    ProgramFixture p;
    QVERIFY(p.start());
    std::string contents = eprom::test::randomBytes(4096, 8);
    TempFile image(contents, "rom.bin");
    eprom::SimulatedEmulator& emulator = emulatBinary(p, image.path());
    control<QAction>(p.main, "Reload1")->trigger();
    const int writer = ::open(image.path().c_str(), O_RDWR);
    QVERIFY(writer >= 0);
    for (unsigned save = 1; save <= 2; ++save) {
        contents[100 * save] = static_cast<char>(~contents[100 * save]);
        QCOMPARE(::pwrite(writer, contents.data(), contents.size(), 0), static_cast<ssize_t>(contents.size()));
        QTRY_COMPARE_WITH_TIMEOUT(emulator.bytesStored(), 4096u + save, 5000);
    }
    ::close(writer);
    QVERIFY(p.boxes.isEmpty() && p.errorBoxes.isEmpty());
}

// A build step that truncates the image and keeps it open: nothing is
// loaded while the file is empty, not even the fill, and no box says it has
// no end-of-file record; the field names the writer once it has kept the
// file past the settle time. What it then finishes loads, only what differs.
void ReloadOnChangeTest::aWriterThatHasOnlyBegunIsNotLoadedAndRaisesNoBox()
{
    ProgramFixture p;
    QVERIFY(p.start());
    const std::string first = ":0400000001020304F2\r\n:00000001FF\r\n";
    TempFile image(first, "rom.hex");
    p.main.setFillUnused(true);
    p.filebox->setText(QString::fromStdString(image.path()));
    eprom::SimulatedEmulator& emulator = p.emulator(0x378);
    QTest::mouseClick(p.butemulat, Qt::LeftButton);
    QCOMPARE(emulator.bytesStored(), 65536u);
    control<QAction>(p.main, "Reload1")->trigger();

    const int writer = ::open(image.path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    QVERIFY(writer >= 0);
    QTRY_VERIFY_WITH_TIMEOUT(p.StatusBar2->currentMessage().startsWith("rom.hex is held open for writing by "), 5000);
    QCOMPARE(emulator.bytesStored(), 65536u);
    QVERIFY2(p.boxes.isEmpty() && p.errorBoxes.isEmpty(), qPrintable((p.boxes + p.errorBoxes).join('\n')));

    const std::string next = ":0400000001020305F1\r\n:00000001FF\r\n";
    QCOMPARE(::write(writer, next.data(), next.size()), static_cast<ssize_t>(next.size()));
    ::close(writer);
    QTRY_COMPARE_WITH_TIMEOUT(emulator.bytesStored(), 65536u + 1u, 5000);
    noSecondLoad();
    QCOMPARE(emulator.bytesStored(), 65536u + 1u);
    QCOMPARE(emulator.memory()[0x0003], 0x05);
    QVERIFY2(p.boxes.isEmpty() && p.errorBoxes.isEmpty(), qPrintable((p.boxes + p.errorBoxes).join('\n')));
}

// A version the watch hands over as it stands after the wait for its end
// (an Intel HEX image that stays without its end-of-file record): its load
// says so in File > Load Report, with no box to stop for; Emulat on the same
// file still shows the box.
void ReloadOnChangeTest::anUnfinishedImageIsAFindingOfTheReport()
{
    ProgramFixture p;
    QVERIFY(p.start());
    const std::string unfinished = ":0400000001020304F2\r\n";
    TempFile image(unfinished, "rom.hex");
    p.filebox->setText(QString::fromStdString(image.path()));
    control<QAction>(p.main, "Reload1")->trigger();
    auto version = std::make_shared<eprom::ImageBytes>();
    version->name = image.path();
    version->data = unfinished;
    p.main.reloadChanged(version);
    const std::string said = image.path() + " has no end-of-file record: the file may not be completely written";
    QCOMPARE(p.emulator(0x378).bytesStored(), 4u);
    QVERIFY2(p.boxes.isEmpty() && p.errorBoxes.isEmpty(), qPrintable((p.boxes + p.errorBoxes).join('\n')));
    const std::string report = p.main.loadReportText("64K").toStdString();
    QVERIFY2(report.find("message: " + said + "\n") != std::string::npos, report.c_str());

    QTest::mouseClick(p.butemulat, Qt::LeftButton);
    QCOMPARE(p.boxes, QStringList{"DE-DEVOR UREVIROD|" + QString::fromStdString(said)});
}

// The bytes the last reload sent whole, written again or only touched, are
// no load: the message field says so, with Emulat to send them all the
// same. A real change after them loads.
void ReloadOnChangeTest::aVersionAlreadyLoadedIsNoLoad()
{
    ProgramFixture p;
    QVERIFY(p.start());
    std::string contents = eprom::test::randomBytes(4096, 9);
    TempFile image(contents, "rom.bin");
    eprom::SimulatedEmulator& emulator = emulatBinary(p, image.path());
    control<QAction>(p.main, "Reload1")->trigger();
    contents[1] = static_cast<char>(~contents[1]);
    rewrite(image.path(), contents);
    QTRY_COMPARE_WITH_TIMEOUT(emulator.bytesStored(), 4096u + 1u, 5000);

    // Each such version says that nothing was sent.
    const QString unchanged("rom.bin unchanged since the last load: nothing sent (Emulat sends every byte)");
    p.StatusBar2->showMessage("untouched");
    rewrite(image.path(), contents);
    QTRY_COMPARE_WITH_TIMEOUT(p.StatusBar2->currentMessage(), unchanged, 5000);
    noSecondLoad();
    p.StatusBar2->showMessage("untouched");
    const timespec now[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
    QCOMPARE(::utimensat(AT_FDCWD, image.path().c_str(), now, 0), 0);
    QTRY_COMPARE_WITH_TIMEOUT(p.StatusBar2->currentMessage(), unchanged, 5000);
    noSecondLoad();
    QCOMPARE(emulator.bytesStored(), 4096u + 1u);
    QVERIFY2(p.boxes.isEmpty() && p.errorBoxes.isEmpty(), qPrintable((p.boxes + p.errorBoxes).join('\n')));

    contents[2] = static_cast<char>(~contents[2]);
    rewrite(image.path(), contents);
    QTRY_COMPARE_WITH_TIMEOUT(emulator.bytesStored(), 4096u + 2u, 5000);
    QCOMPARE(p.StatusBar2->currentMessage(), QString("Offset = 0000 H  End Of Obj File"));
}

void ReloadOnChangeTest::aChangeReloadsOnlyWhatChanged()
{
    ProgramFixture p;
    QVERIFY(p.start());
    std::string contents = eprom::test::randomBytes(4096, 3);
    TempFile image(contents, "rom.bin");
    eprom::SimulatedEmulator& emulator = emulatBinary(p, image.path());
    QCOMPARE(emulator.bytesStored(), 4096u);
    QAction* reload = control<QAction>(p.main, "Reload1");
    QVERIFY(reload->isCheckable() && !reload->isChecked());
    reload->trigger();
    QVERIFY(reload->isChecked());

    for (int i = 0; i < 3; ++i)
        contents[1000 + 7 * i] = static_cast<char>(~contents[1000 + 7 * i]);
    rewrite(image.path(), contents);
    QTRY_COMPARE_WITH_TIMEOUT(emulator.bytesStored(), 4096u + 3u, 5000);
    noSecondLoad();
    QCOMPARE(emulator.bytesStored(), 4096u + 3u);
    QVERIFY(std::equal(contents.begin(), contents.end(), emulator.memory().begin(),
                       [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }));
    QCOMPARE(p.StatusBar2->currentMessage(), QString("Offset = 0000 H  End Of Obj File"));
    QVERIFY(p.boxes.isEmpty() && p.errorBoxes.isEmpty());

    // Emulat still sends every byte.
    QTest::mouseClick(p.butemulat, Qt::LeftButton);
    QCOMPARE(emulator.bytesStored(), 2 * 4096u + 3u);

    // Turned off: a change loads nothing.
    reload->trigger();
    contents[0] = static_cast<char>(~contents[0]);
    rewrite(image.path(), contents);
    noSecondLoad();
    QCOMPARE(emulator.bytesStored(), 2 * 4096u + 3u);
}

void ReloadOnChangeTest::aFormatErrorShowsItsBoxAndTheNextReloadIsFull()
{
    ProgramFixture p;
    QVERIFY(p.start());
    const std::string good = ":0400000001020304F2\r\n:02001000AABB89\r\n:00000001FF\r\n";
    TempFile image(good, "rom.hex");
    p.filebox->setText(QString::fromStdString(image.path()));
    eprom::SimulatedEmulator& emulator = p.emulator(0x378);
    QTest::mouseClick(p.butemulat, Qt::LeftButton);
    QCOMPARE(emulator.bytesStored(), 6u);
    control<QAction>(p.main, "Reload1")->trigger();

    // Two stray lines after the first record end the reading there.
    rewrite(image.path(), ":0400000001020305F1\r\nxx\r\nyy\r\n:02001000AABB89\r\n:00000001FF\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(p.boxes.size(), 1, 5000);
    QCOMPARE(p.boxes, QStringList{"DE-DEVOR UREVIROD|Intelhex Format Error Line 1"});
    QCOMPARE(emulator.bytesStored(), 6u + 1u); // the one changed byte before the error

    rewrite(image.path(), good);
    QTRY_COMPARE_WITH_TIMEOUT(emulator.bytesStored(), 6u + 1u + 6u, 5000);
    noSecondLoad();
    QCOMPARE(emulator.bytesStored(), 6u + 1u + 6u);
    QCOMPARE(emulator.memory()[0x0003], 0x04);
}

void ReloadOnChangeTest::theReportHasTheCommandLinesFigures()
{
    ProgramFixture p;
    QVERIFY(p.start());
    TempFile image(eprom::test::randomBytes(3000, 9), "rom.bin");
    control<QRadioButton>(p.setup, "butbin")->setChecked(true);
    control<QLineEdit>(p.setup, "offsetbox")->setText("0100 ");
    p.filebox->setText(QString::fromStdString(image.path()));
    QTest::mouseClick(p.butemulat, Qt::LeftButton);

    const std::string window = p.main.loadReportText("27256").toStdString();
    QVERIFY(window.find("load: complete\n") != std::string::npos);
    const std::string command = run(std::string(EPROM_LOAD_PROGRAM) +
                                    " --port sim --format bin --offset 0100 --report --size 27256 " + image.path());
    // Every figure line of the command line's report stands in the window's.
    std::size_t figures = 0;
    for (std::size_t at = command.find('\n'); at != std::string::npos && at + 1 < command.size();
         at = command.find('\n', at + 1)) {
        const std::string line = command.substr(at + 1, command.find('\n', at + 1) - at);
        QVERIFY2(window.find(line) != std::string::npos, line.c_str());
        ++figures;
    }
    QCOMPARE(figures, 6u); // ranges, bytes written, size, sum16, crc32, outside
}

// The report's map beside its text: the image's cells, the part's end for
// the size chosen and the image bytes beyond it, the fill's cells (LPT 2,
// loaded with one), and after a reload that sent only one changed byte,
// that byte's cell alone marked as sent.
void ReloadOnChangeTest::theReportsMapShowsWhatTheEmulatorHolds()
{
    ProgramFixture p;
    QVERIFY(p.start());
    std::string contents = eprom::test::randomBytes(0x9000, 31); // 0000-8FFF: past a 32K part
    TempFile image(contents, "rom.bin");
    control<QRadioButton>(p.setup, "butp2")->setChecked(true);
    p.main.FormActivate();
    p.main.setFillUnused(true, 0x00);
    emulatBinary(p, image.path());
    p.main.setFillUnused(false);
    control<QRadioButton>(p.setup, "butp1")->setChecked(true);
    p.main.FormActivate();
    eprom::SimulatedEmulator& emulator = emulatBinary(p, image.path());
    control<QAction>(p.main, "Reload1")->trigger();
    contents[0x4321] = static_cast<char>(~contents[0x4321]);
    rewrite(image.path(), contents);
    QTRY_COMPARE_WITH_TIMEOUT(emulator.bytesStored(), 0x9000u + 1u, 5000);

    LoadReportDialog report(
        &p.main, [&](const QString& size) { return p.main.loadReportText(size); },
        [&] { return p.main.memoryMapRoms(); });
    auto* map = control<MemoryMap>(report, "memorymap");
    control<QComboBox>(report, "sizebox")->setCurrentText("27256");
    QCOMPARE(map->roms().size(), 2u);
    QCOMPARE(map->roms()[0].title, QString("LPT 1"));
    QCOMPARE(map->roms()[1].title, QString("LPT 2"));
    using Cell = MemoryMap::Cell;
    const struct {
        std::size_t rom;
        std::uint32_t address;
        Cell cell;
        bool marked;
    } cells[] = {
        {0, 0x0000, Cell::Image, false}, {0, 0x4320, Cell::Image, true},         {0, 0x4330, Cell::Image, false},
        {0, 0x7FF0, Cell::Image, false}, {0, 0x8000, Cell::ImageBeyondPart, false}, {0, 0x9000, Cell::BeyondPart, false},
        {1, 0x4320, Cell::Image, false}, {1, 0x9000, Cell::BeyondPart, false},   {1, 0x8FF0, Cell::ImageBeyondPart, false},
    };
    for (const auto& c : cells) {
        const QByteArray where = QByteArray::number(c.rom) + " " + QByteArray::number(c.address, 16);
        QVERIFY2(MemoryMap::cellOf(map->roms()[c.rom], c.address, 0x8000) == c.cell, where.constData());
        QVERIFY2(map->marked(c.rom, c.address) == c.marked, where.constData());
    }
    // The whole 64K part: what lies past the image is the fill's, or untouched.
    control<QComboBox>(report, "sizebox")->setCurrentText("64K");
    QVERIFY(MemoryMap::cellOf(map->roms()[1], 0x9000, 0x10000) == Cell::Fill);
    QVERIFY(MemoryMap::cellOf(map->roms()[0], 0x9000, 0x10000) == Cell::Erased);
    QVERIFY(MemoryMap::cellOf(map->roms()[0], 0x8000, 0x10000) == Cell::Image);
}

// A build that deletes its output first: the window waits as eprom-load
// --watch does (the status fields say so, no box to dismiss), and the image
// made again a second later gets only the bytes that changed; made again
// with the bytes the emulator holds, it is said back and nothing is sent.
// Turning the watch on for an image that is not there still says "File Not
// Found ".
void ReloadOnChangeTest::aDeletedImageIsWaitedForWithoutABox()
{
    ProgramFixture p;
    QVERIFY(p.start());
    std::string contents = eprom::test::randomBytes(4096, 5);
    TempFile image(contents, "rom.bin");
    eprom::SimulatedEmulator& emulator = emulatBinary(p, image.path());
    QCOMPARE(emulator.bytesStored(), 4096u);
    QAction* reload = control<QAction>(p.main, "Reload1");
    reload->trigger();

    std::remove(image.path().c_str());
    QTRY_COMPARE_WITH_TIMEOUT(p.StatusBar2->currentMessage(),
                              QString("rom.bin is gone; waiting for it to come back"), 5000);
    QCOMPARE(p.StatusBar1->currentMessage(), QString("Waiting"));
    watchSleeps(1000); // waits for the image to come back
    contents[10] = static_cast<char>(~contents[10]);
    contents[4000] = static_cast<char>(~contents[4000]);
    rewrite(image.path(), contents);
    QTRY_COMPARE_WITH_TIMEOUT(emulator.bytesStored(), 4096u + 2u, 5000);
    noSecondLoad();
    QCOMPARE(emulator.bytesStored(), 4096u + 2u);
    QVERIFY(std::equal(contents.begin(), contents.end(), emulator.memory().begin(),
                       [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }));
    QVERIFY(p.boxes.isEmpty() && p.errorBoxes.isEmpty());

    // Gone again, and back with the bytes the emulator holds: said, no load.
    std::remove(image.path().c_str());
    QTRY_COMPARE_WITH_TIMEOUT(p.StatusBar2->currentMessage(),
                              QString("rom.bin is gone; waiting for it to come back"), 5000);
    watchSleeps(1000);
    rewrite(image.path(), contents);
    QTRY_COMPARE_WITH_TIMEOUT(
        p.StatusBar2->currentMessage(),
        QString("rom.bin is back, unchanged since the last load: nothing sent (Emulat sends every byte)"), 5000);
    QCOMPARE(p.StatusBar1->currentMessage(), QString());
    noSecondLoad();
    QCOMPARE(emulator.bytesStored(), 4096u + 2u);
    QVERIFY(p.boxes.isEmpty() && p.errorBoxes.isEmpty());

    reload->trigger(); // off
    std::remove(image.path().c_str());
    reload->trigger(); // on, for an image that is not there
    QCOMPARE(p.boxes.size(), 1);
    QVERIFY2(p.boxes.front().endsWith("|File Not Found "), qPrintable(p.boxes.front()));
    QVERIFY(reload->isChecked());
}

// A save that deletes the image and makes it again, its delete falling
// between the watch's decision to load and its read (made certain by the
// watch's seam, on its thread): the window shows its waiting state, no box
// waits for OK, and the next save loads.
void ReloadOnChangeTest::anImageDeletedAsTheWatchDecidesIsWaitedForWithoutABox()
{
    ProgramFixture p;
    QVERIFY(p.start());
    std::string contents = eprom::test::randomBytes(4096, 6);
    TempFile image(contents, "rom.bin");
    eprom::SimulatedEmulator& emulator = emulatBinary(p, image.path());
    QCOMPARE(emulator.bytesStored(), 4096u);
    std::atomic<int> decisions{0};
    const std::string path = image.path();
    p.main.setSnapshotSeam({.leases = true, .hook = [&decisions, path](eprom::ImageSnapshot::Step step) {
                                if (step == eprom::ImageSnapshot::Step::Open && decisions++ == 0)
                                    std::remove(path.c_str());
                            },
                            .fileSystem = {},
                            .setLease = {}});
    control<QAction>(p.main, "Reload1")->trigger();

    contents[10] = static_cast<char>(~contents[10]);
    rewrite(image.path(), contents);
    QTRY_COMPARE_WITH_TIMEOUT(p.StatusBar2->currentMessage(),
                              QString("rom.bin is gone; waiting for it to come back"), 5000);
    QCOMPARE(p.StatusBar1->currentMessage(), QString("Waiting"));
    QVERIFY2(p.boxes.isEmpty() && p.errorBoxes.isEmpty(), qPrintable((p.boxes + p.errorBoxes).join('\n')));

    contents[20] = static_cast<char>(~contents[20]);
    rewrite(image.path(), contents);
    QTRY_COMPARE_WITH_TIMEOUT(emulator.bytesStored(), 4096u + 2u, 5000);
    QVERIFY(std::equal(contents.begin(), contents.end(), emulator.memory().begin(),
                       [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }));
    QVERIFY2(p.boxes.isEmpty() && p.errorBoxes.isEmpty(), qPrintable((p.boxes + p.errorBoxes).join('\n')));
}

// The image rewritten while a reload reads it, with the same size and its
// modification time put back: the bytes tell, no box waits for OK, and the
// load is made again with only what differs from the bytes that went out.
void ReloadOnChangeTest::anImageChangedWhileAReloadReadsItIsLoadedAgain()
{
    ProgramFixture p;
    QVERIFY(p.start());
    const std::string contents = eprom::test::randomBytes(4096, 8);
    TempFile image(contents, "rom.bin");
    // Unbuffered: the trace shows when the load has begun to write.
    const std::filesystem::path tracePath = image.dir() / "trace";
    std::FILE* trace = std::fopen(tracePath.c_str(), "w");
    QVERIFY(trace != nullptr);
    std::setvbuf(trace, nullptr, _IONBF, 0);
    p.main.setTrace(trace);
    // A delay makes the load slow enough to be changed under.
    p.butsetup->click();
    QVERIFY(QTest::qWaitForWindowActive(&p.setup));
    control<QRadioButton>(p.setup, "butbin")->click();
    control<QRadioButton>(p.setup, "butusedef")->click();
    control<QLineEdit>(p.setup, "delaybox")->setText("1500");
    control<QPushButton>(p.setup, "Button1")->click();
    QVERIFY(QTest::qWaitForWindowActive(&p.main));
    QCOMPARE(p.main.linkState().DelayCount, 1500);
    p.filebox->setText(QString::fromStdString(image.path()));
    eprom::SimulatedEmulator& emulator = p.emulator(0x378);
    control<QAction>(p.main, "Reload1")->trigger();

    std::string changed = contents;
    for (std::size_t at = 500; at < changed.size(); at += 251)
        changed[at] = static_cast<char>(~changed[at]);
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            std::error_code error;
            if (std::filesystem::file_size(tracePath, error) > 20000)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        struct stat before {};
        ::stat(image.path().c_str(), &before);
        rewrite(image.path(), changed);
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ::utimensat(AT_FDCWD, image.path().c_str(), times, 0);
    });
    ::utimensat(AT_FDCWD, image.path().c_str(), nullptr, 0); // starts the first reload, a full one
    QTRY_COMPARE_WITH_TIMEOUT(emulator.bytesStored(), 4096u + 15u, 20000);
    writer.join();
    noSecondLoad();
    QCOMPARE(emulator.bytesStored(), 4096u + 15u);
    QVERIFY(std::equal(changed.begin(), changed.end(), emulator.memory().begin(),
                       [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }));
    QVERIFY2(p.boxes.isEmpty() && p.errorBoxes.isEmpty(), qPrintable((p.boxes + p.errorBoxes).join('\n')));
    p.main.setTrace(nullptr);
    std::fclose(trace);
}

// A FUSE mount (bindfs) whose backing folder is changed directly: no event
// comes, so the watch polls, and says so in the message field, without a
// box. The mount goes with the test, also when it fails.
namespace {

// Why a FUSE mount cannot be tried here; empty when it can.
QString noFuse()
{
    if (::access("/dev/fuse", R_OK | W_OK) != 0)
        return "no /dev/fuse to mount a FUSE file system with";
    if (std::system("command -v bindfs >/dev/null 2>&1 && command -v fusermount3 >/dev/null 2>&1") != 0)
        return "bindfs or fusermount3 is not installed (Debian packages bindfs, fuse3)";
    return {};
}

// A bindfs mount of `backing` on `point` without an attribute cache; it goes
// with the object, also when the test fails.
struct BindMount {
    BindMount(const std::filesystem::path& backing, const std::filesystem::path& point)
        : point(point.string()),
          mounted(std::system(("bindfs -o attr_timeout=0,entry_timeout=0 '" + backing.string() + "' '" +
                               point.string() + "'")
                                  .c_str()) == 0)
    {
    }
    ~BindMount()
    {
        if (mounted && std::system(("fusermount3 -u '" + point + "'").c_str()) != 0)
            [[maybe_unused]] const int ignored = std::system(("umount -l '" + point + "'").c_str());
    }
    std::string point;
    bool mounted;
};

} // namespace

void ReloadOnChangeTest::onASharedFolderTheWatchSaysItPollsAndReloads()
{
    if (const QString why = noFuse(); !why.isEmpty())
        QSKIP(qPrintable(why));
    std::string contents = eprom::test::randomBytes(4096, 12);
    TempFile folder("");
    const std::filesystem::path backing = folder.dir() / "backing";
    const std::filesystem::path mountPoint = folder.dir() / "mnt";
    std::filesystem::create_directories(backing);
    std::filesystem::create_directories(mountPoint);
    rewrite((backing / "rom.bin").string(), contents);
    const BindMount mount(backing, mountPoint);
    QVERIFY(mount.mounted);

    ProgramFixture p;
    QVERIFY(p.start());
    eprom::SimulatedEmulator& emulator = emulatBinary(p, (mountPoint / "rom.bin").string());
    QCOMPARE(emulator.bytesStored(), 4096u);
    control<QAction>(p.main, "Reload1")->trigger();
    const QString said = p.StatusBar2->currentMessage();
    QVERIFY2(said.contains("rom.bin is on FUSE, where a change made on another machine is not reported: the watch "
                           "also looks at the file every 1 s"),
             qPrintable(said));
    QCOMPARE(p.StatusBar2->toolTip(), said);

    contents[7] = static_cast<char>(~contents[7]);
    rewrite((backing / "rom.bin").string(), contents);
    QTRY_COMPARE_WITH_TIMEOUT(emulator.bytesStored(), 4096u + 1u, 5000);
    QVERIFY(p.boxes.isEmpty() && p.errorBoxes.isEmpty());
}

// A link in the image's path re-pointed from a local folder to a FUSE share
// while the watch runs: the share's image is loaded, the message field (and
// its tip) says the watch now polls, and a change behind the mount loads.
void ReloadOnChangeTest::aLinkRepointedToASharedFolderIsSaidAndPolled()
{
    if (const QString why = noFuse(); !why.isEmpty())
        QSKIP(qPrintable(why));
    TempFile folder("");
    const std::filesystem::path dir = folder.dir();
    for (const char* sub : {"backing", "mnt", "local"})
        std::filesystem::create_directories(dir / sub);
    const std::string local = eprom::test::randomBytes(4096, 13);
    std::string shared = eprom::test::randomBytes(4096, 14);
    rewrite((dir / "local/rom.bin").string(), local);
    rewrite((dir / "backing/rom.bin").string(), shared);
    const BindMount mount(dir / "backing", dir / "mnt");
    QVERIFY(mount.mounted);
    std::filesystem::create_directory_symlink("local", dir / "cur");

    ProgramFixture p;
    QVERIFY(p.start());
    eprom::SimulatedEmulator& emulator = emulatBinary(p, (dir / "cur/rom.bin").string());
    QCOMPARE(emulator.bytesStored(), 4096u);
    control<QAction>(p.main, "Reload1")->trigger();
    QCOMPARE(p.StatusBar2->toolTip(), QString());

    std::filesystem::create_directory_symlink("mnt", dir / "cur.new");
    std::filesystem::rename(dir / "cur.new", dir / "cur");
    const auto holds = [&](const std::string& contents) {
        return std::equal(contents.begin(), contents.end(), emulator.memory().begin(),
                          [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
    };
    QTRY_VERIFY_WITH_TIMEOUT(holds(shared), 5000);
    const QString said = "is on FUSE, where a change made on another machine is not reported";
    QTRY_VERIFY_WITH_TIMEOUT(p.StatusBar2->toolTip().contains(said), 5000);

    shared[9] = static_cast<char>(~shared[9]);
    rewrite((dir / "backing/rom.bin").string(), shared);
    QTRY_VERIFY_WITH_TIMEOUT(holds(shared), 5000);
    QVERIFY(p.boxes.isEmpty() && p.errorBoxes.isEmpty());
}

// Cancel in the open dialog empties the file field (before any file was
// accepted); under Reload on Change the status fields then say that no image
// is named, and the watch follows the next name the dialog gives.
void ReloadOnChangeTest::aCancelledOpenDialogLeavesTheWatchWaitingForAName()
{
    ProgramFixture p;
    QVERIFY(p.start());
    TempFile first(eprom::test::randomBytes(1000, 21), "rom.bin");
    std::string contents = eprom::test::randomBytes(2000, 22);
    TempFile second(contents, "next.bin");
    eprom::SimulatedEmulator& emulator = emulatBinary(p, first.path());
    QCOMPARE(emulator.bytesStored(), 1000u);
    QAction* reload = control<QAction>(p.main, "Reload1");
    reload->trigger();

    p.dialogAnswers.push_back(std::nullopt);
    p.butbrows->click();
    QCOMPARE(p.filebox->text(), QString());
    QVERIFY(reload->isChecked());
    QCOMPARE(p.StatusBar1->currentMessage(), QString("Waiting"));
    QCOMPARE(p.StatusBar2->currentMessage(), QString("no image named; waiting for a file name"));
    QVERIFY2(p.boxes.isEmpty() && p.errorBoxes.isEmpty(), qPrintable((p.boxes + p.errorBoxes).join('\n')));

    p.dialogAnswers.push_back(OpenDialogChoice{QString::fromStdString(second.path()), "All File (*.*)"});
    p.butbrows->click();
    QCOMPARE(p.filebox->text(), QString::fromStdString(second.path()));
    contents[5] = static_cast<char>(~contents[5]);
    rewrite(second.path(), contents);
    const auto holds = [&] {
        return std::equal(contents.begin(), contents.end(), emulator.memory().begin(),
                          [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
    };
    QTRY_VERIFY_WITH_TIMEOUT(holds(), 5000);
    QVERIFY2(p.boxes.isEmpty() && p.errorBoxes.isEmpty(), qPrintable((p.boxes + p.errorBoxes).join('\n')));
}

// The watch's lines in the message field: a FIFO put in the place of an
// image with a long name. Every word of the line shows; only the middle of
// the name gives way, the whole line is the field's tip, and the window
// keeps its size.
void ReloadOnChangeTest::aLongNameIsShortenedInItsMiddleNeverTheLine()
{
    ProgramFixture p;
    QVERIFY(p.start());
    const QSize size = p.main.size();
    const std::string name = "firmware-" + std::string(50, 'x') + "-release-v2.bin"; // 74 characters
    TempFile image(eprom::test::randomBytes(100, 23), name);
    emulatBinary(p, image.path());
    control<QAction>(p.main, "Reload1")->trigger();

    std::remove(image.path().c_str());
    QVERIFY(::mkfifo(image.path().c_str(), 0600) == 0);
    const QString sense = " is a FIFO, not an image file; waiting for a regular file in its place";
    const QString whole = QString::fromStdString(name) + sense;
    QTRY_COMPARE_WITH_TIMEOUT(p.StatusBar2->currentMessage(), whole, 5000);
    QCOMPARE(p.StatusBar2->toolTip(), whole);
    const StatusField::Fit fit = p.StatusBar2->fitted();
    QVERIFY2(fit.text.endsWith(sense), qPrintable(fit.text));
    QVERIFY2(fit.text.startsWith("firmware-") && fit.text.contains(QChar(0x2026)), qPrintable(fit.text));
    QVERIFY2(fit.text.contains("v2.bin" + sense), qPrintable(fit.text));
    const QRect room = p.StatusBar2->rect().adjusted(3, 1, -3, -1);
    const QRect drawn = QFontMetrics(fit.font).boundingRect(
        room, Qt::AlignLeft | Qt::AlignVCenter | (fit.twoLines ? Qt::TextWordWrap : Qt::TextSingleLine), fit.text);
    QVERIFY2(room.contains(drawn), qPrintable(fit.text));
    QCOMPARE(p.main.size(), size);

    // The next load's line replaces it, and the tip goes with it.
    std::remove(image.path().c_str());
    rewrite(image.path(), eprom::test::randomBytes(100, 24));
    QTRY_COMPARE_WITH_TIMEOUT(p.StatusBar2->currentMessage(), QString("Offset = 0000 H  End Of Obj File"), 5000);
    QCOMPARE(p.StatusBar2->toolTip(), QString());
    QCOMPARE(p.StatusBar2->fitted().text, QString("Offset = 0000 H  End Of Obj File"));
}

// A build that removes its output folder: the line names the folder, as
// eprom-load's does, and the image made again in a new folder loads.
void ReloadOnChangeTest::aRemovedFolderIsNamed()
{
    ProgramFixture p;
    QVERIFY(p.start());
    TempFile top("");
    const std::filesystem::path out = top.dir() / "build_arm_none_eabi_release" / "cortex_m4_hard_float" / "bootloader_and_application" / "firmware_output";
    std::filesystem::create_directories(out);
    std::string contents = eprom::test::randomBytes(1000, 25);
    rewrite((out / "rom.bin").string(), contents);
    eprom::SimulatedEmulator& emulator = emulatBinary(p, (out / "rom.bin").string());
    control<QAction>(p.main, "Reload1")->trigger();

    std::filesystem::remove_all(out);
    const QString gone = QString::fromStdString(out.string()) + " is gone; waiting for it to come back";
    QTRY_COMPARE_WITH_TIMEOUT(p.StatusBar2->currentMessage(), gone, 5000);
    // Too long for two lines even in the smallest size: only the middle of
    // the folder's path gives way, its start and its end stay.
    const QString shown = p.StatusBar2->fitted().text.remove(QChar(0x200B));
    QVERIFY2(shown.startsWith(QString::fromStdString(top.dir().string()) + "/build_arm"), qPrintable(shown));
    QVERIFY2(shown.endsWith("_application/firmware_output is gone; waiting for it to come back"), qPrintable(shown));
    QCOMPARE(p.StatusBar1->currentMessage(), QString("Waiting"));

    std::filesystem::create_directories(out);
    contents[3] = static_cast<char>(~contents[3]);
    rewrite((out / "rom.bin").string(), contents);
    QTRY_COMPARE_WITH_TIMEOUT(emulator.bytesStored(), 1000u + 1u, 5000);
    QVERIFY2(p.boxes.isEmpty() && p.errorBoxes.isEmpty(), qPrintable((p.boxes + p.errorBoxes).join('\n')));
}

QTEST_MAIN(ReloadOnChangeTest)
#include "ReloadOnChangeTest.moc"
