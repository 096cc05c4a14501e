// The windows under a real window manager (openbox on Xvfb, run by
// run-under-openbox.sh): what the X server says of their frames, titles and
// fate, measured with the X tools rather than taken from Qt.

#include "link/PortBackends.h"
#include "link/LinkState.h"
#include "link/SimulatedEmulator.h"
#include "support/WatchIdle.h"
#include "ui/ProgramWindows.h"
#include "ui/emMain.h"
#include "ui/emhelp.h"
#include "ui/qmabout.h"
#include "ui/qmsetup.h"
#include "ui/support/LoadReportDialog.h"
#include "ui/support/MessageBoxSeam.h"
#include "ui/support/OpenFileDialog.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QTimer>
#include <QTreeView>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QPixmap>
#include <QRadioButton>
#include <QProcess>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QScreen>
#include <QSet>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <functional>
#include <optional>

namespace {

QString run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(10000) || process.exitCode() != 0)
        return {};
    return QString::fromUtf8(process.readAllStandardOutput());
}

QString xProperty(WId window, const char* name)
{
    const QString line = run("xprop", {"-id", QString::number(window), name}).trimmed();
    const qsizetype equals = line.indexOf(" = ");
    return equals < 0 ? QString() : line.mid(equals + 3);
}

// The window's frame on the screen, border and title bar included: the
// client area as the server has it, grown by the frame extents the window
// manager gives. Nothing until the window manager has framed the window.
std::optional<QRect> outerGeometry(const QWidget& window)
{
    const WId id = window.winId();
    const QString info = run("xwininfo", {"-id", QString::number(id)});
    const auto number = [&](const char* label) {
        const QRegularExpression pattern(QString("%1:\\s+(-?\\d+)").arg(label));
        return pattern.match(info).captured(1).toInt();
    };
    const QStringList extents = xProperty(id, "_NET_FRAME_EXTENTS").split(", ");
    if (!info.contains("IsViewable") || extents.size() != 4)
        return std::nullopt;
    const int left = extents[0].toInt(), right = extents[1].toInt();
    const int top = extents[2].toInt(), bottom = extents[3].toInt();
    return QRect(number("Absolute upper-left X") - left, number("Absolute upper-left Y") - top,
                 number("Width") + left + right, number("Height") + top + bottom);
}

// Waits until the window manager has framed `window` and Qt has dealt with
// the frame (the window stops moving).
std::optional<QRect> settledOuterGeometry(const QWidget& window)
{
    std::optional<QRect> last;
    for (int stable = 0, tries = 0; stable < 3 && tries < 100; ++tries) {
        QTest::qWait(50);
        const std::optional<QRect> now = outerGeometry(window);
        stable = now && now == last ? stable + 1 : 0;
        last = now;
    }
    return last;
}

} // namespace

namespace {

QString findMainWindow(const QProcess& program)
{
    QString window;
    for (int tries = 0; window.isEmpty() && tries < 100; ++tries) {
        QTest::qWait(100);
        window =
            run("xdotool", {"search", "--pid", QString::number(program.processId()), "--name", "^QM - Eprom Emulator$"})
                .section('\n', 0, 0);
    }
    return window;
}

// Intel HEX records of 16 bytes for [first, first + size), then an end
// record when `end`: what a toolchain writes for one section.
QByteArray hexRecords(unsigned first, unsigned size, unsigned seed, bool end)
{
    QByteArray out;
    for (unsigned address = first; address < first + size; address += 16) {
        unsigned sum = 16 + (address >> 8) + (address & 0xFF);
        QByteArray line = QByteArray(":10") + QByteArray::number(address, 16).rightJustified(4, '0') + "00";
        for (unsigned i = 0; i < 16; ++i) {
            const unsigned byte = ((address + i) * 7 + seed) & 0xFF;
            sum += byte;
            line += QByteArray::number(byte, 16).rightJustified(2, '0');
        }
        out += line.toUpper() + QByteArray::number(-sum & 0xFF, 16).rightJustified(2, '0').toUpper() + "\r\n";
    }
    return end ? out + ":00000001FF\r\n" : out;
}

void save(const QString& path, const QByteArray& contents)
{
    // As a linker does: a new file renamed over the old one.
    QFile file(path + ".new");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(contents);
    file.close();
    QVERIFY(::rename(qPrintable(path + ".new"), qPrintable(path)) == 0);
}

} // namespace

class WindowManagerTest : public QObject {
    Q_OBJECT
private slots:
    void framesStandInTheMiddle_data();
    void framesStandInTheMiddle();
    void helpWindowHasItsOuterSize();
    void mainWindowCarriesTheApplicationTitle();
    void programEndsWhenItsMainWindowIsDestroyed();
    void aSavedImageIsReloaded();
    void aSignalAtTheStartUpBoxEndsTheProgram();
    void picturesOfTheWindows();
    void theOpenDialogShowsItsColumnsWhole();
};

void WindowManagerTest::framesStandInTheMiddle_data()
{
    QTest::addColumn<QString>("window");
    // clang-format off
    QTest::newRow("main window") << "MainForm";
    QTest::newRow("setup dialog") << "Formsetup";
    QTest::newRow("About box") << "AboutBox";
    QTest::newRow("help window") << "Formhelp";
    // clang-format on
}

// Each window opens where its frame, title bar included, is centred on the
// screen's free area.
void WindowManagerTest::framesStandInTheMiddle()
{
    QFETCH(QString, window);
    eprom::PortBackends ports("sim");
    ProgramWindows windows(ports);
    windows.show();
    TMainForm& main = windows.MainForm();
    QWidget* shown = &main;
    if (window == "Formsetup") {
        main.butsetupClick();
        shown = &windows.Formsetup();
    } else if (window == "AboutBox") {
        main.About1Click();
        shown = &windows.AboutBox();
    } else if (window == "Formhelp") {
        main.Help2Click();
        shown = &windows.Formhelp();
    }
    QCOMPARE(shown->objectName(), window);
    const std::optional<QRect> outer = settledOuterGeometry(*shown);
    QVERIFY2(outer, "the window manager framed no window");
    const QRectF screen = shown->screen()->availableGeometry();
    const QPointF offCentre = QRectF(*outer).center() - screen.center();
    qInfo("%s: frame %d,%d %dx%d, centre %.1f,%.1f on a free area centred at %.1f,%.1f", qPrintable(window), outer->x(),
          outer->y(), outer->width(), outer->height(), QRectF(*outer).center().x(), QRectF(*outer).center().y(),
          screen.center().x(), screen.center().y());
    QVERIFY2(qAbs(offCentre.x()) <= 1 && qAbs(offCentre.y()) <= 1,
             qPrintable(QString("frame %1,%2 %3x%4 is %5,%6 off the centre")
                            .arg(outer->x())
                            .arg(outer->y())
                            .arg(outer->width())
                            .arg(outer->height())
                            .arg(offCentre.x())
                            .arg(offCentre.y())));
}

// 522 by 455 at 96 dpi, border and title bar included, whatever frame the
// window manager draws.
void WindowManagerTest::helpWindowHasItsOuterSize()
{
    TFormhelp help;
    help.show();
    const std::optional<QRect> outer = settledOuterGeometry(help);
    QVERIFY2(outer, "the window manager framed no window");
    const int dpi = help.logicalDpiY();
    QCOMPARE(outer->size(), QSize((522 * dpi + 48) / 96, (455 * dpi + 48) / 96));
}

// X11 task bars show a window's title; the application's title goes where
// the platform has room for it: the icon name and the window class.
void WindowManagerTest::mainWindowCarriesTheApplicationTitle()
{
    eprom::PortBackends ports("sim");
    ProgramWindows windows(ports);
    windows.show();
    QVERIFY(settledOuterGeometry(windows.MainForm()));
    const WId id = windows.MainForm().winId();
    QCOMPARE(xProperty(id, "_NET_WM_NAME"), QString("\"QM - Eprom Emulator\""));
    QCOMPARE(xProperty(id, "_NET_WM_ICON_NAME"), QString("\"DE-DEVOR UREVIROD\""));
    QCOMPARE(xProperty(id, "WM_ICON_NAME"), QString("\"DE-DEVOR UREVIROD\""));
    QVERIFY2(xProperty(id, "WM_CLASS").endsWith(", \"DE-DEVOR UREVIROD\""), qPrintable(xProperty(id, "WM_CLASS")));
}

// Another program destroys the main window outright (no close request):
// the program ends, as it does when the window is closed.
void WindowManagerTest::programEndsWhenItsMainWindowIsDestroyed()
{
    QProcess program;
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(EPROM_EMULATOR_PROGRAM, {});
    QVERIFY(program.waitForStarted());
    const QString window = findMainWindow(program);
    QVERIFY2(!window.isEmpty(), "the main window did not appear");
    run("xdotool", {"windowclose", window});
    const bool ended = program.waitForFinished(10000);
    if (!ended)
        program.kill();
    QVERIFY2(ended, "the program kept running without its main window");
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
}

// eprom-emulator --watch: a saved image reaches the emulator without a
// click, the first time whole, then only the byte that changed.
void WindowManagerTest::aSavedImageIsReloaded()
{
    QTemporaryDir dir;
    const QString image = dir.filePath("rom.hex");
    const QString trace = dir.filePath("trace");
    save(image, ":0400000001020304F2\r\n:02001000AABB89\r\n:00000001FF\r\n");
    QProcess program;
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(EPROM_EMULATOR_PROGRAM, {"--port", "sim", "--watch", "--trace", trace, image});
    QVERIFY(program.waitForStarted());
    const QString window = findMainWindow(program);
    QVERIFY2(!window.isEmpty(), "the main window did not appear");
    // Not the window: the watch's thread, once it has read the image it
    // starts from and waits for a change.
    QTRY_VERIFY_WITH_TIMEOUT(eprom::test::aWatchThreadOfSleeps(static_cast<pid_t>(program.processId())), 10000);
    const auto strobes = [&] {
        QFile file(trace);
        return file.open(QIODevice::ReadOnly) ? file.readAll().count("37A 0D\n") : -1;
    };

    save(image, ":0400000001020305F1\r\n:02001000AABB89\r\n:00000001FF\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(strobes(), 6, 10000);
    save(image, ":0400000001020306F0\r\n:02001000AABB89\r\n:00000001FF\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(strobes(), 7, 10000);

    run("xdotool", {"windowclose", window});
    if (!program.waitForFinished(10000))
        program.kill();
    QCOMPARE(program.exitCode(), 0);
    QFile file(trace);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().endsWith("37A 04\n")); // released after the last load
}

// eprom-emulator --watch for an image that is not there: "File Not Found "
// waits for OK before the main event loop runs. SIGTERM then ends the
// program with 128 + 15, as it does later. The box, framed by openbox, is at
// least as wide as its caption needs.
void WindowManagerTest::aSignalAtTheStartUpBoxEndsTheProgram()
{
    QTemporaryDir dir;
    QProcess program;
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(EPROM_EMULATOR_PROGRAM, {"--port", "sim", "--watch", dir.filePath("missing.hex")});
    QVERIFY(program.waitForStarted());
    QString box;
    for (int tries = 0; box.isEmpty() && tries < 100; ++tries) {
        QTest::qWait(100);
        box = run("xdotool", {"search", "--onlyvisible", "--pid", QString::number(program.processId()), "--name",
                              "^DE-DEVOR UREVIROD$"})
                  .section('\n', 0, 0);
    }
    if (box.isEmpty())
        program.kill();
    QVERIFY2(!box.isEmpty(), "the start-up box did not appear");
    const QString info = run("xwininfo", {"-id", box});
    const int width = QRegularExpression("Width:\\s+(\\d+)").match(info).captured(1).toInt();
    qInfo("the box is %d pixels wide; its caption needs %d", width, captionWidth("DE-DEVOR UREVIROD"));
    QVERIFY2(width >= captionWidth("DE-DEVOR UREVIROD"), qPrintable(info));

    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    const bool ended = program.waitForFinished(10000);
    if (!ended)
        program.kill();
    QVERIFY2(ended, "the program kept running after SIGTERM");
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 128 + SIGTERM);
}

// The pictures README.md shows (docs/*.png), taken from the X server with
// openbox's frame, after a load into each emulator: the four windows and
// the Load Report. Saved where EPROM_SCREENSHOTS names a folder
// (scripts/screenshots.sh); always checked to show a whole, painted window.
void WindowManagerTest::picturesOfTheWindows()
{
    QTemporaryDir dir;
    // A program, its vectors at the top of a 32K part, and a table the
    // part cannot hold.
    const auto rom = [](unsigned seed) {
        return hexRecords(0x0000, 0x400, 1, false) + hexRecords(0x0400, 0x40, seed, false) +
               hexRecords(0x0440, 0x1000, 1, false) + hexRecords(0x7FE0, 0x20, 2, false) +
               hexRecords(0x8000, 0x300, 3, true);
    };
    QFile image(dir.filePath("rom.hex"));
    QVERIFY(image.open(QIODevice::WriteOnly));
    image.write(rom(1));
    image.close();
    QFile damaged(dir.filePath("damaged.hex")); // the report shows what its box said
    QVERIFY(damaged.open(QIODevice::WriteOnly));
    damaged.write(":10010000214601360121470136007EFE09D2190140\r\n#\r\n#\r\n");
    damaged.close();
    const QString home = QDir::currentPath();
    QDir::setCurrent(dir.path()); // the file field shows a short name
    eprom::PortBackends ports("sim");
    ProgramWindows windows(ports);
    windows.show();
    TMainForm& main = windows.MainForm();
    TFormsetup& setup = windows.Formsetup();
    main.setMessageBoxSeam([](QWidget*, MessageKind, const QString&, const QString&) {});
    // LPT 1 last: the main window shows its load.
    for (const auto& [port, file] : {std::pair{"butp2", "damaged.hex"}, std::pair{"butp1", "rom.hex"}}) {
        main.findChild<QLineEdit*>("filebox")->setText(file);
        setup.findChild<QRadioButton*>(port)->setChecked(true);
        main.FormActivate();
        main.ButemulatClick();
    }
    // A save of the program that changes a few of its bytes: the watch
    // sends those alone.
    main.findChild<QAction*>("Reload1")->trigger();
    eprom::SimulatedEmulator& lpt1 = *ports.route(eprom::kLpt1Data).simulated;
    const unsigned before = lpt1.bytesStored();
    save(dir.filePath("rom.hex"), rom(9));
    QTRY_VERIFY_WITH_TIMEOUT(lpt1.bytesStored() > before, 10000);
    main.findChild<QAction*>("Reload1")->trigger();
    QDir::setCurrent(home);
    LoadReportDialog report(
        &main, [&](const QString& size) { return main.loadReportText(size); }, [&] { return main.memoryMapRoms(); });
    report.findChild<QComboBox*>("sizebox")->setCurrentText("27256");

    const QString folder = qEnvironmentVariable("EPROM_SCREENSHOTS");
    const struct {
        QWidget* window;
        std::function<void()> show;
        const char* file;
    } pictures[] = {
        {&main, [] {}, "main-window.png"},
        {&setup, [&] { main.butsetupClick(); }, "setup-dialog.png"},
        {&windows.AboutBox(), [&] { main.About1Click(); }, "about-box.png"},
        {&windows.Formhelp(), [&] { main.Help2Click(); }, "help-window.png"},
        {&report, [&] { report.show(); }, "load-report.png"},
    };
    for (const auto& picture : pictures) {
        picture.show();
        const std::optional<QRect> frame = settledOuterGeometry(*picture.window);
        QVERIFY2(frame, picture.file);
        QTest::qWait(300); // painted, and the frame drawn as active
        const QImage shot = QGuiApplication::primaryScreen()
                                ->grabWindow(0, frame->x(), frame->y(), frame->width(), frame->height())
                                .toImage();
        QCOMPARE(shot.size(), frame->size());
        // Painted: the window's face and its text, not one flat colour.
        const QImage small = shot.scaled(32, 32);
        QSet<QRgb> colours;
        for (int y = 0; y < small.height(); ++y)
            for (int x = 0; x < small.width(); ++x)
                colours.insert(small.pixel(x, y));
        QVERIFY2(colours.size() > 3, picture.file);
        if (!folder.isEmpty()) {
            // A palette of at most 256 colours keeps each file a few tens of KiB.
            const QImage indexed = shot.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
            QVERIFY2(indexed.save(QDir(folder).filePath(picture.file), "PNG", 0), picture.file);
        }
        if (picture.window != &main)
            picture.window->hide();
    }
}

// Brows..'s dialog (Qt's own, run as the program runs it) opens wide enough
// that the detail columns show each file's size, type and date whole, on
// the screen. Qt keeps the columns' widths in its settings: this test runs
// with a settings folder of its own (run-under-openbox.sh).
void WindowManagerTest::theOpenDialogShowsItsColumnsWhole()
{
    QTemporaryDir dir;
    const std::pair<const char*, qsizetype> files[] = {
        {"rom.hex", 716}, {"firmware-release.bin", 1536 * 1024}, {"notes.txt", 40}};
    for (const auto& [name, size] : files) {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(size, ':'));
    }
    struct Seen {
        QRect frame;
        QList<int> widths, wanted;
    };
    std::optional<Seen> seen;
    QList<int> last;
    int stable = 0;
    QTimer look;
    // Once the folder's rows are there and the columns stay as they are.
    QObject::connect(&look, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        auto* view = dialog != nullptr ? dialog->findChild<QTreeView*>("treeView") : nullptr;
        if (view == nullptr || view->model()->rowCount(view->rootIndex()) < 3)
            return;
        const std::optional<QRect> frame = outerGeometry(*dialog);
        Seen now{frame.value_or(QRect()), {}, {}};
        for (int column = 1; column < view->header()->count(); ++column) {
            now.widths << view->header()->sectionSize(column);
            now.wanted << static_cast<QAbstractItemView*>(view)->sizeHintForColumn(column);
        }
        stable = frame && now.widths + now.wanted == last ? stable + 1 : 0;
        last = now.widths + now.wanted;
        if (stable < 3)
            return;
        seen = now;
        if (const QString folder = qEnvironmentVariable("EPROM_DIALOG_PICTURE"); !folder.isEmpty())
            QGuiApplication::primaryScreen()
                ->grabWindow(0, now.frame.x(), now.frame.y(), now.frame.width(), now.frame.height())
                .save(QDir(folder).filePath("open-dialog.png"));
        dialog->reject();
    });
    look.start(100);
    QTimer::singleShot(20000, [] {
        if (QWidget* dialog = QApplication::activeModalWidget())
            dialog->close();
    });
    runOpenFileDialog(nullptr, {{"Intel Hex (*.hex)", "All File (*.*)"}, "All File (*.*)", dir.filePath("rom.hex")});
    QVERIFY2(seen, "the dialog showed no settled list of the folder");
    qInfo("frame %dx%d; columns %s, wanted %s", seen->frame.width(), seen->frame.height(),
          qPrintable(QString::number(seen->widths[0]) + " " + QString::number(seen->widths[1]) + " " +
                     QString::number(seen->widths[2])),
          qPrintable(QString::number(seen->wanted[0]) + " " + QString::number(seen->wanted[1]) + " " +
                     QString::number(seen->wanted[2])));
    for (int column = 0; column < seen->widths.size(); ++column)
        QVERIFY2(seen->widths[column] >= seen->wanted[column], qPrintable(QString("column %1").arg(column + 1)));
    // The frame as the X server has it, in device pixels.
    const QScreen& screen = *QGuiApplication::primaryScreen();
    const QRectF free = screen.availableGeometry();
    const qreal ratio = screen.devicePixelRatio();
    QVERIFY(QRectF(free.topLeft() * ratio, free.size() * ratio).contains(seen->frame));
}

QTEST_MAIN(WindowManagerTest)
#include "WindowManagerTest.moc"
