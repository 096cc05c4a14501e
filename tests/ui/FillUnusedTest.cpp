/*
 * Checks the fill from both ends: through the menu item, and through the desktop program's
 * argument parser followed by setFillUnused(). Either way a stale image is loaded first and the
 * test image over it with the fill on. The window's simulated memory must then equal the dump that
 * the separate eprom-load program writes for the same image and option. That program runs through
 * the shell, so its path, EPROM_LOAD_PROGRAM, has to be defined by the build.
 */
#include "Controls.h"
#include "ProgramFixture.h"
#include "app/DesktopArguments.h"
#include "app/ExitStatus.h"
#include "link/PortSystem.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QMenu>
#include <QTest>

#include <cstdio>
#include <string>

using eprom::test::TempFile;

// File > Fill Unused Bytes and the program's --fill: after the image, every
// address the load did not write holds the fill byte, exactly as eprom-load
// --fill leaves the simulated emulator.
class FillUnusedTest : public QObject {
    Q_OBJECT
private slots:
    void theMenuItemFillsAsTheCommandLineDoes();
    void theCommandLinesFillByte();
};

namespace {

// Three records amid bytes that a load before left behind.
const std::string kImage = ":0400100001020304E2\n:03123400A5B6C795\n:027FF000EE772A\n:00000001FF\n";
// Four bytes at 1230 end right before the image's record at 1234, and two lie at FFF0, beyond its
// last record. No address is shared, so without a fill all six would survive the second load.
const std::string kStale = ":04123000DEADBEEF82\n:02FFF0001122DC\n:00000001FF\n";

// eprom-load's dump of `image` with `options`.
std::string loaderDump(const std::string& options, const std::string& image)
{
    TempFile dump("", "dump.bin");
    const std::string command = std::string(EPROM_LOAD_PROGRAM) + " --port sim " + options + " --dump " + dump.path() +
                                " " + image + " >/dev/null";
    // The text returned on failure cannot equal a memory dump, so the caller's comparison fails.
    if (std::system(command.c_str()) != 0)
        return "(eprom-load failed)";
    return eprom::test::readFile(dump.path());
}

std::string memoryOf(const eprom::SimulatedEmulator& emulator)
{
    return std::string(emulator.memory().begin(), emulator.memory().end());
}

} // namespace

void FillUnusedTest::theMenuItemFillsAsTheCommandLineDoes()
{
    ProgramFixture p;
    QVERIFY(p.start());
    QAction* fill = control<QAction>(p.main, "Fill1");
    QCOMPARE(fill->text(), QString("&Fill Unused Bytes"));
    QVERIFY(fill->isCheckable() && !fill->isChecked());
    // Beside the reload loop's items.
    const QList<QAction*> items = control<QMenu>(p.main, "File1")->actions();
    QCOMPARE(items.indexOf(fill), items.indexOf(control<QAction>(p.main, "Reload1")) + 1);

    TempFile stale(kStale, "stale.hex");
    TempFile image(kImage, "rom.hex");
    eprom::SimulatedEmulator& emulator = p.emulator(0x378);
    // The stale image goes in while the fill is still off, into the same emulator that the next
    // load must overwrite.
    p.filebox->setText(QString::fromStdString(stale.path()));
    QTest::mouseClick(p.butemulat, Qt::LeftButton);
    p.filebox->setText(QString::fromStdString(image.path()));

    fill->trigger();
    QVERIFY(fill->isChecked());
    QTest::mouseClick(p.butemulat, Qt::LeftButton);
    QVERIFY(memoryOf(emulator) == loaderDump("--fill", image.path()));
    // This address held DE from the stale image, and the test image does not touch it.
    QCOMPARE(emulator.memory()[0x1230], 0xFF);
    const std::string report = p.main.loadReportText("64K").toStdString();
    // The image has 4 + 3 + 2 = 9 bytes, which leaves 65536 - 9 = 65527 for the fill.
    QVERIFY2(report.find("bytes sent: 65536 (65527 of them the fill)\n") != std::string::npos, report.c_str());
    QVERIFY2(report.find("bytes written: 9\nfilled: 65527 bytes with FF\n") != std::string::npos, report.c_str());
    QVERIFY(p.boxes.isEmpty() && p.errorBoxes.isEmpty());

    // Off again: the image alone, as before.
    fill->trigger();
    // bytesStored() keeps counting across loads, so the load without the fill is measured as a
    // difference.
    const std::size_t before = emulator.bytesStored();
    QTest::mouseClick(p.butemulat, Qt::LeftButton);
    QCOMPARE(emulator.bytesStored(), before + 9);
}

void FillUnusedTest::theCommandLinesFillByte()
{
    TempFile stale(kStale, "stale.hex");
    TempFile image(kImage, "rom.hex");
    struct Case {
        const char* option;
        std::uint8_t byte;
    } const cases[] = {{"--fill", 0xFF}, {"--fill=00", 0x00}, {"--fill=c3", 0xC3}};
    for (const auto& c : cases) {
        // argv keeps a pointer into this string, so it has to outlive the parsing.
        const std::string imagePath = image.path();
        const char* argv[] = {"eprom-emulator", "--port", "sim", c.option, imagePath.c_str()};
        eprom::DesktopArguments args;
        // An empty optional means that the program should go on; a value would be the status to
        // exit with.
        QCOMPARE(eprom::parseDesktopArguments(5, argv, args, stdout, stderr, eprom::PortSystem::real()),
                 std::optional<int>());
        QCOMPARE(args.fill, std::optional<std::uint8_t>(c.byte));
        QCOMPARE(args.image, imagePath);

        // A new window and emulator for each case, so no earlier fill can hide a failure.
        ProgramFixture p;
        QVERIFY(p.start());
        p.filebox->setText(QString::fromStdString(stale.path()));
        QTest::mouseClick(p.butemulat, Qt::LeftButton);
        // As the program's start does with the parsed arguments.
        p.main.setFillUnused(true, *args.fill);
        QVERIFY(control<QAction>(p.main, "Fill1")->isChecked());
        p.filebox->setText(QString::fromStdString(args.image));
        QTest::mouseClick(p.butemulat, Qt::LeftButton);
        QVERIFY2(memoryOf(p.emulator(0x378)) == loaderDump(c.option, imagePath), c.option);
    }

    // A fill byte is two hex digits.
    for (const char* bad : {"--fill=F", "--fill=FFF", "--fill=GG", "--fill="}) {
        const char* argv[] = {"eprom-emulator", bad};
        eprom::DesktopArguments args;
        // Takes the usage message away from the test's own output; the temporary file vanishes
        // when it is closed.
        std::FILE* err = std::tmpfile();
        QCOMPARE(eprom::parseDesktopArguments(2, argv, args, stdout, err, eprom::PortSystem::real()),
                 std::optional<int>(eprom::kExitUsage));
        std::fclose(err);
    }
}

QTEST_MAIN(FillUnusedTest)
#include "FillUnusedTest.moc"
