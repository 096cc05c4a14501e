#include "Controls.h"
#include "ProgramFixture.h"
#include "support/FakeMachine.h"
#include "support/TestSupport.h"
#include "support/WatchIdle.h"
#include "ui/emhelp.h"
#include "ui/qmabout.h"
#include "ui/support/ActiveWindowTracker.h"
#include "ui/support/LoadReportDialog.h"
#include "ui/support/MessageBoxSeam.h"
#include "ui/support/StatusField.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QScopeGuard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QScreen>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using eprom::test::TempFile;

class MainWindowTest : public QObject {
    Q_OBJECT
private slots:
    void startsHiddenThenShowsDefaults();
    void controlsCarryTheirNamesAndTexts_data();
    void controlsCarryTheirNamesAndTexts();
    void accessKeysPressTheButtons();
    void returnPressesTheFocusedButton_data();
    void returnPressesTheFocusedButton();
    void statusFieldsShowLongTextsWhole_data();
    void statusFieldsShowLongTextsWhole();
    void dispatchFollowsTheRadioButtons_data();
    void dispatchFollowsTheRadioButtons();
    void portChangeTakesEffectAtNextActivation();
    void emulatPressedWhileSetupActiveTransfersFirst();
    void badUserDelayIsReportedOnceAndReset();
    void closingARealMessageBoxIsNoActivation();
    void setupPressedTwiceLeavesOneDialog();
    void setupNamesTheDeviceAndAMissingPortIsABox();
    void loadReportSaysWhatTheBoxesSaid();
    void aFileThatIsNoTextSaysWhatItHolds_data();
    void aFileThatIsNoTextSaysWhatItHolds();
    void loadReportOpensWholeAndScrollsByKeyboard();
    void browse_data();
    void browse();
    void fileFieldTakesEightyTypedCharacters();
    void droppedFileGoesIntoTheField_data();
    void droppedFileGoesIntoTheField();
    void endToEndLoadsIntoTheEmulator();
    void progressIsPaintedSparinglyAndWithoutEvents();
    void trackerCountsOnlyChangesBetweenOwnWindows();
    void exitEndsTheProgram();
    void aStopFlagEndsTheLoadAndReleases();
    void aPauseReleasesThenTheLoadGoesOn();
    void terminatingSignalEndsTheProgram();
    void aBoxIsAsWideAsItsCaption();
    void withoutADisplayItSaysSo_data();
    void withoutADisplayItSaysSo();
};

// ---- start-up ----

void MainWindowTest::startsHiddenThenShowsDefaults()
{
    ProgramFixture p;
    for (QWidget* w : std::initializer_list<QWidget*>{&p.main, &p.windows.AboutBox(), &p.setup, &p.windows.Formhelp()})
        QVERIFY2(!w->isVisible(), qPrintable(w->objectName()));
    QCOMPARE(p.main.linkState().DataPort, 0);
    QCOMPARE(p.main.linkState().DelayCount, 0);

    QVERIFY(p.start());
    QCOMPARE(QCoreApplication::applicationName(), QString("DE-DEVOR UREVIROD"));
    QCOMPARE(p.main.windowTitle(), QString("QM - Eprom Emulator"));
    QCOMPARE(p.filebox->text(), QString("*.*"));
    QCOMPARE(p.StatusBar1->currentMessage(), QString());
    QCOMPARE(p.StatusBar2->currentMessage(), QString());
    // The first showing took the settings over.
    QCOMPARE(p.main.linkState().DataPort, 0x378);
    QCOMPARE(p.main.linkState().ControlPort, 0x37A);
    QCOMPARE(p.main.linkState().DelayCount, 1);
    // Fixed border without maximize; the frame, title bar included, centred
    // on the screen.
    QVERIFY(!(p.main.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(p.main.windowFlags() & Qt::WindowMinimizeButtonHint);
    QCOMPARE(p.main.minimumSize(), p.main.maximumSize());
    const QPoint centre = p.main.screen()->availableGeometry().center();
    const QPoint frameCentre = p.main.frameGeometry().center();
    QVERIFY2(qAbs(frameCentre.x() - centre.x()) <= 1 && qAbs(frameCentre.y() - centre.y()) <= 1,
             qPrintable(QString("frame centred at %1,%2 on a screen centred at %3,%4")
                            .arg(frameCentre.x())
                            .arg(frameCentre.y())
                            .arg(centre.x())
                            .arg(centre.y())));
    // The client area is the form's 425 by 229 at 120 dpi, scaled.
    const double scale = p.main.screen()->logicalDotsPerInchY() / 120.0;
    QCOMPARE(p.main.centralWidget()->size(), QSize(qRound(425 * scale), qRound(229 * scale)));
    QVERIFY(p.boxes.isEmpty());
}

void MainWindowTest::controlsCarryTheirNamesAndTexts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    // clang-format off
    QTest::newRow("filebox") << "filebox" << "*.*";
    QTest::newRow("Label1") << "Label1" << "File name :";
    QTest::newRow("butsetup") << "butsetup" << "&Setup";
    QTest::newRow("butbrows") << "butbrows" << "&Brows..";
    QTest::newRow("butemulat") << "butemulat" << "&Emulat";
    QTest::newRow("Image1") << "Image1" << "";
    QTest::newRow("StatusBar1") << "StatusBar1" << "";
    QTest::newRow("StatusBar2") << "StatusBar2" << "";
    QTest::newRow("File1") << "File1" << "&File";
    QTest::newRow("Exit1") << "Exit1" << "&Open";
    QTest::newRow("Exit2") << "Exit2" << "&Exit";
    QTest::newRow("Help1") << "Help1" << "&Help ";
    QTest::newRow("Help2") << "Help2" << "&Help";
    QTest::newRow("About1") << "About1" << "&About";
    // clang-format on
}

// Every control is there under its name, shows its text, and (for those
// that show one) is wide enough for it at the font in use.
void MainWindowTest::controlsCarryTheirNamesAndTexts()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    ProgramFixture p;
    QObject* control = p.main.findChild<QObject*>(name);
    QVERIFY2(control != nullptr, qPrintable(name));
    if (auto* menu = qobject_cast<QMenu*>(control))
        QCOMPARE(menu->title(), text);
    else if (auto* action = qobject_cast<QAction*>(control))
        QCOMPARE(action->text(), text);
    else if (auto* edit = qobject_cast<QLineEdit*>(control))
        QCOMPARE(edit->text(), text);
    else if (auto* label = qobject_cast<QLabel*>(control))
        QCOMPARE(label->text(), text);
    else if (auto* button = qobject_cast<QPushButton*>(control)) {
        QCOMPARE(button->text(), text);
        QVERIFY(button->width() >= button->fontMetrics().horizontalAdvance(QString(text).remove('&')) + 4);
    }
    if (auto* widget = qobject_cast<QWidget*>(control); widget != nullptr && !qobject_cast<QMenu*>(widget)) {
        QVERIFY(widget->parentWidget()->rect().contains(widget->geometry()));
        if (qobject_cast<QLabel*>(widget) && !text.isEmpty())
            QVERIFY(widget->width() >= widget->sizeHint().width());
    }
}

// Alt+B, Alt+E and Alt+S on the main window. A button pressed by its access
// key clicks a moment later, so each waits for its effect.
void MainWindowTest::accessKeysPressTheButtons()
{
    ProgramFixture p;
    QVERIFY(p.start());
    QTest::keyClick(&p.main, Qt::Key_B, Qt::AltModifier);
    QTRY_COMPARE(p.dialogRequests.size(), std::size_t{1});
    QCOMPARE(p.filebox->text(), QString()); // cancelled
    QTest::keyClick(&p.main, Qt::Key_E, Qt::AltModifier);
    QTRY_COMPARE(p.boxes, QStringList{"DE-DEVOR UREVIROD|File Not Found "});
    QTest::keyClick(&p.main, Qt::Key_S, Qt::AltModifier);
    QTRY_VERIFY(p.setup.isVisible());
}

void MainWindowTest::returnPressesTheFocusedButton_data()
{
    QTest::addColumn<QString>("focused"); // by object name, in the main window or the setup dialog
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("pressed"); // empty: none
    // clang-format off
    QTest::newRow("Emulat") << "butemulat" << int(Qt::Key_Return) << "butemulat";
    QTest::newRow("Emulat, keypad Enter") << "butemulat" << int(Qt::Key_Enter) << "butemulat";
    QTest::newRow("Setup") << "butsetup" << int(Qt::Key_Return) << "butsetup";
    QTest::newRow("Brows..") << "butbrows" << int(Qt::Key_Return) << "butbrows";
    QTest::newRow("setup dialog's OK") << "Button1" << int(Qt::Key_Return) << "Button1";
    // The setup dialog has no default button: Enter in a field presses none.
    QTest::newRow("setup dialog's offset") << "offsetbox" << int(Qt::Key_Return) << "";
    QTest::newRow("setup dialog's radio button") << "butp2" << int(Qt::Key_Return) << "";
    // clang-format on
}

// Return presses the push button that has the focus, as Space does.
void MainWindowTest::returnPressesTheFocusedButton()
{
    QFETCH(QString, focused);
    QFETCH(int, key);
    QFETCH(QString, pressed);
    ProgramFixture p;
    QVERIFY(p.start());
    QWidget* target = p.main.findChild<QWidget*>(focused);
    if (target == nullptr) {
        p.butsetup->click();
        QVERIFY(QTest::qWaitForWindowActive(&p.setup));
        target = control<QWidget>(p.setup, qPrintable(focused));
    }
    QStringList clicks;
    for (QWidget* window : std::initializer_list<QWidget*>{&p.main, &p.setup})
        for (QPushButton* button : window->findChildren<QPushButton*>())
            connect(button, &QPushButton::clicked, [&clicks, button] { clicks << button->objectName(); });
    target->setFocus();
    QTRY_VERIFY(target->hasFocus());
    QTest::keyClick(target, Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    QCOMPARE(clicks, pressed.isEmpty() ? QStringList() : QStringList{pressed});
    QCOMPARE(p.setup.isVisible(), focused != "Button1" && (focused == "butsetup" || !p.main.findChild<QWidget*>(focused)));
    for (const QPushButton* button : p.setup.findChildren<QPushButton*>())
        QVERIFY2(!button->isDefault(), qPrintable(button->objectName()));
}

void MainWindowTest::statusFieldsShowLongTextsWhole_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    // clang-format off
    QTest::newRow("five-digit count") << "StatusBar1" << "65536  Byte";
    QTest::newRow("six-digit count") << "StatusBar1" << "131072  Byte";
    QTest::newRow("longest summary") << "StatusBar2" << "Offset = FFFF H  End Of Motorola Even File";
    // clang-format on
}

void MainWindowTest::statusFieldsShowLongTextsWhole()
{
    QFETCH(QString, field);
    QFETCH(QString, text);
    ProgramFixture p;
    QVERIFY(p.start());
    auto* status = p.main.findChild<StatusField*>(field);
    status->showMessage(text);
    QVERIFY(QFontMetrics(status->fittedFont()).horizontalAdvance(text) <= status->width() - 4);
}

// ---- the Emulate command through the window ----

namespace {

// Checks exactly the named radio buttons of the setup dialog, whatever their
// groups would allow.
void checkOnly(TFormsetup& setup, const QStringList& names)
{
    for (QRadioButton* button : setup.findChildren<QRadioButton*>()) {
        button->setAutoExclusive(false);
        button->setChecked(names.contains(button->objectName()));
    }
}

} // namespace

void MainWindowTest::dispatchFollowsTheRadioButtons_data()
{
    QTest::addColumn<QStringList>("checked");
    QTest::addColumn<QStringList>("endTexts");
    const auto row = [](const char* name, QStringList checked, QStringList ends) {
        // clang-format off
        QTest::newRow(name) << checked << ends;
        // clang-format on
    };
    row("hex", {"ButHex"}, {"end of intelhex "});
    row("hex even", {"ButHex", "buteven"}, {"End Of Intelhex Even "});
    row("hex odd", {"ButHex", "butode"}, {"End Of Intelhex Odd"});
    row("moto", {"butmot"}, {"End Of Motorola File"});
    row("moto even", {"butmot", "buteven"}, {"End Of Motorola Even File"});
    row("moto odd", {"butmot", "butode"}, {"End Of Motorola ode File"});
    row("bin", {"butbin"}, {"End Of Obj File"});
    row("bin even", {"butbin", "buteven"}, {"End Of ObjFile Even"});
    row("bin odd", {"butbin", "butode"}, {"End Of ObjFile Odd"});
    // States the dialog itself never produces: every holding row runs, in order.
    row("hex even and odd", {"ButHex", "buteven", "butode"}, {"End Of Intelhex Even ", "End Of Intelhex Odd"});
    row("two formats", {"butbin", "ButHex"}, {"end of intelhex ", "End Of Obj File"});
    row("three formats, even", {"butbin", "butmot", "ButHex", "buteven"},
        {"End Of Intelhex Even ", "End Of Motorola Even File", "End Of ObjFile Even"});
    row("no format", {"buteven"}, {});
}

void MainWindowTest::dispatchFollowsTheRadioButtons()
{
    QFETCH(QStringList, checked);
    QFETCH(QStringList, endTexts);
    TempFile empty("");
    ProgramFixture p;
    QVERIFY(p.start());
    p.filebox->setText(QString::fromStdString(empty.path()));
    checkOnly(p.setup, checked << "butp1"
                               << "butL200");
    QSignalSpy messages(p.StatusBar2, &QStatusBar::messageChanged);
    p.butemulat->click();
    QStringList ends;
    for (const QList<QVariant>& m : messages)
        if (const QString text = m.at(0).toString(); text.startsWith("Offset = 0000 H  "))
            ends << text.mid(17);
    QCOMPARE(ends, endTexts);
    // An empty file has no Intel HEX end-of-file record: each Intel HEX run
    // shows a box that says so, and only those.
    QStringList boxes;
    for (const QString& end : endTexts)
        if (end.contains("intelhex", Qt::CaseInsensitive))
            boxes << "DE-DEVOR UREVIROD|" + QString::fromStdString(empty.path()) +
                         " has no end-of-file record: the file may not be completely written";
    QCOMPARE(p.boxes, boxes);
}

void MainWindowTest::portChangeTakesEffectAtNextActivation()
{
    ProgramFixture p;
    QVERIFY(p.start());
    p.butsetup->click();
    QVERIFY(QTest::qWaitForWindowActive(&p.setup));
    control<QRadioButton>(p.setup, "butp2")->click();
    control<QRadioButton>(p.setup, "butusedef")->click();
    control<QLineEdit>(p.setup, "delaybox")->setText("0250");
    p.settle();
    QCOMPARE(p.main.linkState().DataPort, 0x378);
    QCOMPARE(p.main.linkState().DelayCount, 1);

    control<QPushButton>(p.setup, "Button1")->click(); // OK hides the dialog; the main window takes over
    QVERIFY(QTest::qWaitForWindowActive(&p.main));
    QCOMPARE(p.main.linkState().DataPort, 0x278);
    QCOMPARE(p.main.linkState().ControlPort, 0x27A);
    QCOMPARE(p.main.linkState().DelayCount, 250);

    // And the next load goes to the emulator on LPT 2.
    TempFile image(eprom::test::bytes({0x5A}));
    p.filebox->setText(QString::fromStdString(image.path()));
    control<QRadioButton>(p.setup, "butbin")->click();
    p.butemulat->click();
    QCOMPARE(p.emulator(0x278).memory()[0], 0x5A);
    QCOMPARE(p.emulator(0x378).bytesStored(), 0u);
}

void MainWindowTest::emulatPressedWhileSetupActiveTransfersFirst()
{
    TempFile image(eprom::test::bytes({0x11, 0x22}));
    ProgramFixture p;
    QVERIFY(p.start());
    p.filebox->setText(QString::fromStdString(image.path()));
    p.butsetup->click();
    QVERIFY(QTest::qWaitForWindowActive(&p.setup));
    control<QRadioButton>(p.setup, "butbin")->click();
    control<QRadioButton>(p.setup, "butp2")->click();
    // The user clicks Emulat in the main window while the dialog is active.
    QTest::mouseClick(p.butemulat, Qt::LeftButton);
    QCOMPARE(p.main.linkState().DataPort, 0x278);
    QCOMPARE(p.emulator(0x278).memory()[1], 0x22);
    QCOMPARE(p.StatusBar2->currentMessage(), QString("Offset = 0000 H  End Of Obj File"));
    QVERIFY(p.setup.isVisible());
}

void MainWindowTest::badUserDelayIsReportedOnceAndReset()
{
    ProgramFixture p;
    QVERIFY(p.start());
    p.butsetup->click();
    QVERIFY(QTest::qWaitForWindowActive(&p.setup));
    control<QRadioButton>(p.setup, "butusedef")->click();
    control<QLineEdit>(p.setup, "delaybox")->setText("12a4");
    control<QPushButton>(p.setup, "Button1")->click();
    QVERIFY(QTest::qWaitForWindowActive(&p.main));
    QCOMPARE(p.boxes, QStringList{"DE-DEVOR UREVIROD|Delay Setting Error "});
    QCOMPARE(control<QLineEdit>(p.setup, "delaybox")->text(), QString("0000"));
    QCOMPARE(p.main.linkState().DelayCount, 1); // kept from the first activation

    // Back in the dialog and out again: "0000" passes and means no delay.
    p.butsetup->click();
    QVERIFY(QTest::qWaitForWindowActive(&p.setup));
    control<QPushButton>(p.setup, "Button1")->click();
    QVERIFY(QTest::qWaitForWindowActive(&p.main));
    QCOMPARE(p.boxes.size(), 1);
    QCOMPARE(p.main.linkState().DelayCount, 0);
}

// The real box: modal, one OK button, the application's title as caption;
// and when it closes and the main window has the focus again, that is no
// activation (a second transfer would turn the reset "0000" into 0).
void MainWindowTest::closingARealMessageBoxIsNoActivation()
{
    ProgramFixture p;
    QStringList seen;
    p.main.setMessageBoxSeam([&](QWidget* parent, MessageKind kind, const QString& caption, const QString& text) {
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box != nullptr);
            seen << box->windowTitle() << box->text();
            QCOMPARE(box->icon(), QMessageBox::Information);
            QCOMPARE(box->standardButtons(), QMessageBox::Ok);
            QCOMPARE(box->windowModality(), Qt::ApplicationModal);
            QVERIFY(QTest::qWaitForWindowActive(box));
            box->button(QMessageBox::Ok)->click();
        });
        showModalMessageBox(parent, kind, caption, text);
    });
    QVERIFY(p.start());
    p.butsetup->click();
    QVERIFY(QTest::qWaitForWindowActive(&p.setup));
    control<QRadioButton>(p.setup, "butusedef")->click();
    control<QLineEdit>(p.setup, "delaybox")->setText("x");
    control<QPushButton>(p.setup, "Button1")->click();
    QVERIFY(QTest::qWaitForWindowActive(&p.main));
    p.settle();
    QCOMPARE(seen, (QStringList{"DE-DEVOR UREVIROD", "Delay Setting Error "}));
    QCOMPARE(control<QLineEdit>(p.setup, "delaybox")->text(), QString("0000"));
    QCOMPARE(p.main.linkState().DelayCount, 1);
}

void MainWindowTest::setupPressedTwiceLeavesOneDialog()
{
    ProgramFixture p;
    QVERIFY(p.start());
    p.butsetup->click();
    QVERIFY(QTest::qWaitForWindowActive(&p.setup));
    control<QRadioButton>(p.setup, "butmot")->click();
    p.main.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&p.main));
    p.butsetup->click();
    QVERIFY(QTest::qWaitForWindowActive(&p.setup));
    int dialogs = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        dialogs += qobject_cast<TFormsetup*>(w) != nullptr;
    QCOMPARE(dialogs, 1);
    QVERIFY(control<QRadioButton>(p.setup, "butmot")->isChecked());
    // The port group says what each choice drives.
    QCOMPARE(control<QLabel>(p.setup, "Labelport")->text(), QString("LPT 1: simulated\nLPT 2: simulated"));
    QVERIFY(control<QLabel>(p.setup, "Labelport")->isVisible());
}

// A PCIe card alone: the setup dialog says it is LPT 1, and a load on LPT 2,
// which the machine does not have, ends in an error box that names the card.
void MainWindowTest::setupNamesTheDeviceAndAMissingPortIsABox()
{
    eprom::test::FakeMachine machine;
    machine.port("parport0", 0xD010);
    ProgramFixture p("auto", machine.kernel);
    QVERIFY(p.start());
    p.butsetup->click();
    QVERIFY(QTest::qWaitForWindowActive(&p.setup));
    QCOMPARE(control<QLabel>(p.setup, "Labelport")->text(), QString("LPT 1: /dev/parport0 (0xD010)\nLPT 2: no port"));
    control<QRadioButton>(p.setup, "butp2")->click();
    p.main.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&p.main));
    TempFile image(eprom::test::bytes({0x5A}));
    p.filebox->setText(QString::fromStdString(image.path()));
    p.butemulat->click();
    QCOMPARE(
        p.errorBoxes,
        QStringList{"DE-DEVOR UREVIROD|No printer port for LPT 2: the kernel's printer ports are /dev/parport0 "
                    "(0xD010, LPT 1). Choose the LPT that one is, or name the device, e.g. --port /dev/parport0."});
    QVERIFY(machine.kernel.only("PPW").empty());
}

// ---- File > Load Report ----

// Each emulator's last load with what its boxes said: a format error that
// ended the reading, the error that failed the load.
void MainWindowTest::loadReportSaysWhatTheBoxesSaid()
{
    eprom::test::FakeMachine machine;
    machine.port("parport0", 0xD010);
    ProgramFixture p("auto", machine.kernel);
    QVERIFY(p.start());
    TempFile image(":0400000001020304F2\r\nxx\r\nyy\r\n:00000001FF\r\n", "rom.hex");
    p.filebox->setText(QString::fromStdString(image.path()));
    p.butemulat->click(); // LPT 1
    p.butsetup->click();
    QVERIFY(QTest::qWaitForWindowActive(&p.setup));
    control<QRadioButton>(p.setup, "butp2")->click();
    p.main.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&p.main));
    p.butemulat->click(); // LPT 2: no port there
    QCOMPARE(p.boxes.size() + p.errorBoxes.size(), 2);

    const QString report = p.main.loadReportText("64K");
    const QString first = report.section("\n\n", 0, 0);
    const QString second = report.section("\n\n", 1, 1);
    QVERIFY2(first.startsWith("port: LPT 1\nload: complete\nmessage: Intelhex Format Error Line 1\nbytes sent: 4\n"),
             qPrintable(report));
    QVERIFY2(second == "port: LPT 2\nload: failed\nreason: " + p.errorBoxes.value(0).section('|', 1) +
                           "\nbytes sent: 0\n",
             qPrintable(report));
}

void MainWindowTest::aFileThatIsNoTextSaysWhatItHolds_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("holds"); // the box after the format error; NAME: the file's path, DIR its folder
    const QByteArray hex = ":0400000001020304F2\r\n:00000001FF\r\n";
    QByteArray utf16("\xFF\xFE", 2);
    for (const char c : hex)
        utf16 += QByteArray(1, c) + QByteArray(1, '\0');
    // clang-format off
    QTest::newRow("gzip") << QByteArray("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\x03" "compressed", 20) << "rom.hex.gz"
                          << "NAME holds gzip data, not text: unpack it first";
    QTest::newRow("xz") << QByteArray("\xFD" "7zXZ\x00\x00\x04\xE6\xD6\xB4\x46", 12) << "rom.hex.xz"
                        << "NAME holds xz data, not text: unpack it first";
    QTest::newRow("UTF-16") << utf16 << "rom.hex"
                            << "NAME holds UTF-16 text, not ASCII: save it as ASCII or UTF-8";
    QTest::newRow("Z80 COFF") << QByteArray("\x5A\x80\x01\x00" "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0" "code", 24) << "rom.o"
                              << "NAME is a COFF file for the Z80, not a ROM image: convert it with "
                                 "`z80-unknown-coff-objcopy -O ihex NAME DIR/rom.hex`, then load DIR/rom.hex";
    QTest::newRow("plain text") << QByteArray("not an image\r\n") << "rom.hex" << "";
    // clang-format on
}

// Emulat on a file that is no 8-bit text: the format error's box, byte-exact,
// then one that says what the file holds; the report keeps that once.
void MainWindowTest::aFileThatIsNoTextSaysWhatItHolds()
{
    QFETCH(QByteArray, contents);
    QFETCH(QString, name);
    QFETCH(QString, holds);
    ProgramFixture p;
    QVERIFY(p.start());
    TempFile image(contents.toStdString(), name.toStdString());
    p.filebox->setText(QString::fromStdString(image.path()));
    p.butemulat->click();
    QStringList expected{"DE-DEVOR UREVIROD|Intelhex Format Error Line 0"};
    holds.replace("NAME", QString::fromStdString(image.path())).replace("DIR", QString::fromStdString(image.dir()));
    if (!holds.isEmpty())
        expected << "DE-DEVOR UREVIROD|" + holds;
    QCOMPARE(p.boxes, expected);
    if (!holds.isEmpty())
        QCOMPARE(p.main.loadReportText("64K").count("message: " + holds + "\n"), 1);
}

// Opened after loads into both emulators, the report shows all of its lines
// without scrolling; a report too long for the screen is reached with the
// keys, as the text has the focus.
void MainWindowTest::loadReportOpensWholeAndScrollsByKeyboard()
{
    ProgramFixture p;
    QVERIFY(p.start());
    TempFile image(eprom::test::randomBytes(3000, 5), "rom.bin");
    control<QRadioButton>(p.setup, "butbin")->setChecked(true);
    p.filebox->setText(QString::fromStdString(image.path()));
    p.butemulat->click();
    control<QRadioButton>(p.setup, "butp2")->setChecked(true);
    p.main.FormActivate();
    p.butemulat->click();
    QVERIFY(p.main.loadReportText("64K").contains("port: LPT 2"));

    LoadReportDialog whole(&p.main, [&](const QString& size) { return p.main.loadReportText(size); });
    whole.show();
    QVERIFY(QTest::qWaitForWindowExposed(&whole));
    auto* text = control<QPlainTextEdit>(whole, "reportbox");
    QCOMPARE(text->verticalScrollBar()->maximum(), 0);
    QCOMPARE(text->horizontalScrollBar()->maximum(), 0);
    QVERIFY(text->hasFocus());

    QString lines;
    for (int line = 1; line <= 400; ++line)
        lines += QString("message: line %1\n").arg(line);
    LoadReportDialog longOne(&p.main, [&](const QString&) { return lines; });
    longOne.show();
    QVERIFY(QTest::qWaitForWindowExposed(&longOne));
    text = control<QPlainTextEdit>(longOne, "reportbox");
    QVERIFY(text->verticalScrollBar()->maximum() > 0);
    QVERIFY(longOne.height() <= longOne.screen()->availableGeometry().height());
    QTest::keyClick(text, Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(text->verticalScrollBar()->value(), text->verticalScrollBar()->maximum());
}

// ---- picking the file ----

void MainWindowTest::browse_data()
{
    // Each step: "accept PATH", "cancel", "type TEXT", or "menu" (the next
    // use of the dialog comes from File > Open instead of the button).
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("filebox");
    QTest::addColumn<QString>("lastRequestName");
    QTest::addColumn<QString>("lastRequestFilter");
    const QString longPath = "/" + QString(60, 'd') + "/" + QString(40, 'f') + ".hex"; // over 80 characters
    // clang-format off
    QTest::newRow("cancel first") << QStringList{"cancel"} << "" << "" << "Intel Hex (*.hex)";
    QTest::newRow("accept") << QStringList{"accept /a/rom.bin|All File (*.*)"} << "/a/rom.bin" << "" << "Intel Hex (*.hex)";
    QTest::newRow("long name set whole") << QStringList{"accept " + longPath + "|Intel Hex (*.hex)"} << longPath << ""
                                         << "Intel Hex (*.hex)";
    QTest::newRow("typed name replaced by last accepted")
        << QStringList{"accept /a/rom.bin|All File (*.*)", "type other.hex", "cancel"} << "/a/rom.bin" << "/a/rom.bin"
        << "All File (*.*)";
    QTest::newRow("cancel keeps the accepted filter")
        << QStringList{"accept /a/one.hex|Intel Hex (*.hex)", "accept /b/two.bin|All File (*.*)", "cancel", "cancel"}
        << "/b/two.bin" << "/b/two.bin" << "All File (*.*)";
    QTest::newRow("menu Open like the button")
        << QStringList{"menu", "accept /a/rom.bin|All File (*.*)", "type x", "menu", "cancel"} << "/a/rom.bin"
        << "/a/rom.bin" << "All File (*.*)";
    // clang-format on
}

void MainWindowTest::browse()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, filebox);
    QFETCH(QString, lastRequestName);
    QFETCH(QString, lastRequestFilter);
    ProgramFixture p;
    QVERIFY(p.start());
    bool viaMenu = false;
    const auto use = [&](std::optional<OpenDialogChoice> answer) {
        p.dialogAnswers.push_back(answer);
        if (viaMenu)
            control<QAction>(p.main, "Exit1")->trigger();
        else
            QTest::mouseClick(p.butbrows, Qt::LeftButton);
        viaMenu = false;
    };
    for (const QString& step : steps) {
        if (step == "cancel") {
            use(std::nullopt);
        } else if (step == "menu") {
            viaMenu = true;
        } else if (step.startsWith("accept ")) {
            const QStringList parts = step.mid(7).split('|');
            use(OpenDialogChoice{parts[0], parts[1]});
        } else if (step.startsWith("type ")) {
            p.filebox->selectAll();
            QTest::keyClicks(p.filebox, step.mid(5));
        }
    }
    QCOMPARE(p.filebox->text(), filebox);
    QCOMPARE(p.dialogRequests.back().fileName, lastRequestName);
    QCOMPARE(p.dialogRequests.back().selectedFilter, lastRequestFilter);
    QCOMPARE(p.dialogRequests.back().nameFilters, (QStringList{"Intel Hex (*.hex)", "All File (*.*)"}));
}

void MainWindowTest::fileFieldTakesEightyTypedCharacters()
{
    ProgramFixture p;
    QVERIFY(p.start());
    p.filebox->clear();
    QTest::keyClicks(p.filebox, QString(90, 'a'));
    QCOMPARE(p.filebox->text().size(), 80);

    // A longer name from the dialog stays whole; typing can shorten it but
    // not lengthen it.
    const QString longName = "/" + QString(99, 'n');
    p.dialogAnswers.push_back(OpenDialogChoice{longName, "All File (*.*)"});
    p.butbrows->click();
    QCOMPARE(p.filebox->text(), longName);
    p.filebox->setFocus();
    p.filebox->end(false);
    QTest::keyClick(p.filebox, Qt::Key_Backspace);
    QCOMPARE(p.filebox->text().size(), 99);
    QTest::keyClicks(p.filebox, "xy");
    QCOMPARE(p.filebox->text().size(), 99);
}

void MainWindowTest::droppedFileGoesIntoTheField_data()
{
    // Where the drop lands (the window, a control on it, or the file field
    // itself), what it carries, and what the field holds afterwards ("" for
    // a drop that is refused and leaves the field as it was).
    QTest::addColumn<QString>("target");
    QTest::addColumn<QStringList>("urls");
    QTest::addColumn<QString>("filebox");
    const auto row = [](const char* name, const char* target, QStringList urls, const char* filebox) {
        // clang-format off
        QTest::newRow(name) << target << urls << filebox;
        // clang-format on
    };
    row("file on the window", "MainForm", {"file:///roms/monitor.hex"}, "/roms/monitor.hex");
    row("file on the logo", "Image1", {"file:///roms/monitor.hex"}, "/roms/monitor.hex");
    row("file on the field", "filebox", {"file:///roms/monitor.hex"}, "/roms/monitor.hex");
    row("escaped name on the field", "filebox", {"file:///roms/my%20rom%23.bin"}, "/roms/my rom#.bin");
    row("web address on the window", "MainForm", {"https://example.org/rom.hex"}, "");
    row("web address on the field", "filebox", {"https://example.org/rom.hex"}, "");
    row("two files on the field", "filebox", {"file:///a.hex", "file:///b.hex"}, "");
}

void MainWindowTest::droppedFileGoesIntoTheField()
{
    QFETCH(QString, target);
    QFETCH(QStringList, urls);
    QFETCH(QString, filebox);
    ProgramFixture p;
    QVERIFY(p.start());
    QWidget* on = target == p.main.objectName() ? &p.main : control<QWidget>(p.main, qPrintable(target));
    // As a file manager offers it: the addresses, and the same as text.
    QMimeData data;
    data.setUrls(QList<QUrl>(urls.begin(), urls.end()));
    data.setText(urls.join('\n'));
    const QPoint middle = on->rect().center();

    QDragEnterEvent enter(middle, Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(on, &enter);
    QCOMPARE(enter.isAccepted(), !filebox.isEmpty());
    QDropEvent drop(QPointF(middle), Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(on, &drop);
    QCOMPARE(p.filebox->text(), filebox.isEmpty() ? QString("*.*") : filebox);
}

// After a cancelled first browse, Emulat turns the empty field into "*.* "
// and reports the name it cannot open; that and a real load of an Intel HEX
// and of a binary image, chosen the way a user chooses them, and one that
// fails to read.
void MainWindowTest::endToEndLoadsIntoTheEmulator()
{
    ProgramFixture p;
    QVERIFY(p.start());
    p.butbrows->click(); // cancelled
    QTest::mouseClick(p.butemulat, Qt::LeftButton);
    QCOMPARE(p.filebox->text(), QString("*.* "));
    QCOMPARE(p.boxes, QStringList{"DE-DEVOR UREVIROD|File Not Found "});
    QCOMPARE(p.StatusBar2->currentMessage(), QString("Busy"));
    p.boxes.clear();

    // Intel HEX with CR LF line ends, two data records and the end record,
    // loaded at offset 1000.
    TempFile hex(":0400000001020304F2\r\n:02001000AABB89\r\n:00000001FF\r\n", "rom.hex");
    p.dialogAnswers.push_back(OpenDialogChoice{QString::fromStdString(hex.path()), "Intel Hex (*.hex)"});
    QTest::mouseClick(p.butbrows, Qt::LeftButton);
    control<QLineEdit>(p.setup, "offsetbox")->setText("1000 ");
    QSignalSpy progress(p.StatusBar1, &QStatusBar::messageChanged);
    QSignalSpy messages(p.StatusBar2, &QStatusBar::messageChanged);
    QTest::mouseClick(p.butemulat, Qt::LeftButton);
    QCOMPARE(p.boxes, QStringList());
    QCOMPARE(p.StatusBar1->currentMessage(), QString("1  Line"));
    QCOMPARE(p.StatusBar2->currentMessage(), QString("Offset = 1000 H  end of intelhex "));
    const auto& memory = p.emulator(0x378).memory();
    QCOMPARE(memory[0x1000], 0x01);
    QCOMPARE(memory[0x1003], 0x04);
    QCOMPARE(memory[0x1010], 0xAA);
    QCOMPARE(memory[0x1011], 0xBB);
    QCOMPARE(p.emulator(0x378).bytesStored(), 6u);

    // Binary, even bytes only, at offset 0: the setup dialog as the user
    // works it, then Emulat.
    TempFile bin(eprom::test::bytes({0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16}), "rom.bin");
    p.dialogAnswers.push_back(OpenDialogChoice{QString::fromStdString(bin.path()), "All File (*.*)"});
    QTest::mouseClick(p.butbrows, Qt::LeftButton);
    QTest::mouseClick(p.butsetup, Qt::LeftButton);
    QVERIFY(QTest::qWaitForWindowActive(&p.setup));
    control<QRadioButton>(p.setup, "butbin")->click();
    control<QRadioButton>(p.setup, "buteven")->click();
    control<QLineEdit>(p.setup, "offsetbox")->selectAll();
    QTest::keyClicks(control<QLineEdit>(p.setup, "offsetbox"), "0000 ");
    QTest::mouseClick(control<QPushButton>(p.setup, "Button1"), Qt::LeftButton);
    QVERIFY(QTest::qWaitForWindowActive(&p.main));
    QTest::mouseClick(p.butemulat, Qt::LeftButton);
    QCOMPARE(p.boxes, QStringList());
    QCOMPARE(p.StatusBar1->currentMessage(), QString("4  Byte"));
    QCOMPARE(p.StatusBar2->currentMessage(), QString("Offset = 0000 H  End Of ObjFile Even"));
    for (int i = 0; i < 4; ++i)
        QCOMPARE(memory[i], 0x10 + 2 * i);
    QCOMPARE(memory[4], 0xFF);

    // A file that opens but fails to read: the error box names it.
    p.filebox->setText("/proc/self/mem");
    QTest::mouseClick(p.butemulat, Qt::LeftButton);
    QCOMPARE(p.errorBoxes, QStringList{"DE-DEVOR UREVIROD|Cannot read /proc/self/mem: Input/output error"});
}

// A long load paints the progress field now and then, not per byte, ends
// with the last count, and hands nothing to the event loop on the way.
void MainWindowTest::progressIsPaintedSparinglyAndWithoutEvents()
{
    constexpr int kBytes = 60000;
    TempFile image(std::string(kBytes, '\x3C'));
    ProgramFixture p;
    QVERIFY(p.start());
    p.filebox->setText(QString::fromStdString(image.path()));
    control<QRadioButton>(p.setup, "butbin")->click();
    QSignalSpy paints(p.StatusBar1, &QStatusBar::messageChanged);
    bool timerRan = false;
    QObject timerScope; // a timer that never ran is dropped with the test
    QTimer::singleShot(0, &timerScope, [&] { timerRan = true; });
    const auto started = std::chrono::steady_clock::now();
    p.butemulat->click();
    const auto took = std::chrono::steady_clock::now() - started;
    QVERIFY(!timerRan);
    QCOMPARE(p.StatusBar1->currentMessage(), QString("%1  Byte").arg(kBytes));
    // At most one paint per 40 ms of load, plus the first and the last. The
    // 40 ms are read on the coarse clock, whose ticks (4 ms here) can make
    // an interval up to a tick shorter on the precise clock measured here.
    const auto allowed = std::chrono::duration_cast<std::chrono::milliseconds>(took).count() / 36 + 2;
    QVERIFY2(paints.size() <= allowed,
             qPrintable(QString("%1 paints in %2 ms")
                            .arg(paints.size())
                            .arg(std::chrono::duration_cast<std::chrono::milliseconds>(took).count())));
    QVERIFY(paints.size() >= 1);
}

// ---- activation ----

void MainWindowTest::trackerCountsOnlyChangesBetweenOwnWindows()
{
    QWidget main;
    QWidget secondary;
    main.setObjectName("main");
    secondary.setObjectName("secondary");
    int activations = 0;
    ActiveWindowTracker tracker(&main, {&secondary}, [&] { ++activations; });

    main.show();
    QCOMPARE(activations, 1); // the first showing
    QVERIFY(QTest::qWaitForWindowActive(&main));
    QCOMPARE(activations, 1);

    // Another application takes the focus and gives it back.
    tracker.focusWindowChanged(nullptr);
    tracker.focusWindowChanged(main.windowHandle());
    QCOMPARE(activations, 1);

    // A window that is not one of the program's own (a message box).
    QMessageBox box(QMessageBox::Information, "t", "x", QMessageBox::Ok, &main);
    box.show();
    QVERIFY(QTest::qWaitForWindowActive(&box));
    box.hide();
    main.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&main));
    QCOMPARE(activations, 1);

    // The secondary window was active: the main window taking over counts.
    secondary.show();
    secondary.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&secondary));
    QCOMPARE(tracker.activeWindow(), &secondary);
    main.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&main));
    QCOMPARE(activations, 2);

    // Hidden while active: the main window takes over at once.
    secondary.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&secondary));
    secondary.hide();
    QCOMPARE(activations, 3);
    QVERIFY(QTest::qWaitForWindowActive(&main));
    QCOMPARE(activations, 3);

    // Hidden while not active: nothing.
    secondary.show();
    secondary.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&secondary));
    main.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&main));
    QCOMPARE(activations, 4);
    secondary.hide();
    ProgramFixture::settle();
    QCOMPARE(activations, 4);
}

// "&Exit" closes the main window, and that ends the program even with the
// other windows open.
void MainWindowTest::exitEndsTheProgram()
{
    ProgramFixture p;
    QVERIFY(p.start());
    p.butsetup->click();
    control<QAction>(p.main, "About1")->trigger();
    control<QAction>(p.main, "Help2")->trigger();
    QVERIFY(p.setup.isVisible() && p.windows.AboutBox().isVisible() && p.windows.Formhelp().isVisible());
    QTimer::singleShot(0, control<QAction>(p.main, "Exit2"), &QAction::trigger);
    // Only a safety net: should the program not end, the loop is left with 99.
    QTimer safety;
    safety.setSingleShot(true);
    connect(&safety, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    safety.start(10000);
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(!p.main.isVisible());
}

// The flag a terminating signal sets, set while a box of the load waits for
// OK: the load that follows stops at its first byte with the emulator
// released.
void MainWindowTest::aStopFlagEndsTheLoadAndReleases()
{
    std::atomic<bool> stop{false};
    TempFile image(std::string(1000, '\x3C'));
    ProgramFixture p;
    QVERIFY(p.start());
    p.main.setStopFlag(&stop);
    p.main.setMessageBoxSeam([&](QWidget*, MessageKind, const QString&, const QString&) { stop = true; });
    p.filebox->setText(QString::fromStdString(image.path()));
    control<QRadioButton>(p.setup, "butbin")->click();
    control<QLineEdit>(p.setup, "offsetbox")->setText("G000 "); // a box before the load
    p.main.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&p.main));
    QTest::mouseClick(p.butemulat, Qt::LeftButton);
    QCOMPARE(p.emulator(0x378).bytesStored(), 0u);
    QCOMPARE(p.emulator(0x378).controlRegister(), 0x04);
    QCOMPARE(p.StatusBar2->currentMessage(), QString("Busy"));
}

// Ctrl-Z during a load: the pause flag is seen at the next byte; the
// emulator is released before the program would stop, and after it goes on
// the load ends whole. The load is told to the Ctrl-Z handler as it runs.
void MainWindowTest::aPauseReleasesThenTheLoadGoesOn()
{
    std::atomic<bool> pause{true};
    TempFile image(std::string(1000, '\x3C'));
    ProgramFixture p;
    QVERIFY(p.start());
    std::vector<bool> told;
    int suspended = 0;
    int controlWhenSuspended = -1;
    p.main.setPause(
        &pause,
        [&] {
            ++suspended;
            controlWhenSuspended = p.emulator(0x378).controlRegister();
            pause = false;
        },
        [&](bool loading) { told.push_back(loading); });
    p.filebox->setText(QString::fromStdString(image.path()));
    control<QRadioButton>(p.setup, "butbin")->click();
    QTest::mouseClick(p.butemulat, Qt::LeftButton);
    QCOMPARE(suspended, 1);
    QCOMPARE(controlWhenSuspended, 0x04);
    QCOMPARE(p.emulator(0x378).bytesStored(), 1000u);
    QCOMPARE(told, (std::vector<bool>{true, false}));
}

// SIGTERM to the running program: it ends, with 128 + 15.
void MainWindowTest::terminatingSignalEndsTheProgram()
{
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl(EPROM_EMULATOR_PROGRAM, "eprom-emulator", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    QVERIFY(child > 0);
    QVERIFY(eprom::test::processSleepsIn(child, {SYS_poll, SYS_ppoll})); // started and in its event loop
    ::kill(child, SIGTERM);
    int status = 0;
    for (int i = 0; i < 1000 && ::waitpid(child, &status, WNOHANG) != child; ++i)
        QTest::qWait(10);
    if (!WIFEXITED(status) && !WIFSIGNALED(status)) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 128 + SIGTERM);
}

// A box with a short text is still as wide as its caption in a window
// manager's bold title face, beside the title bar's buttons: at least the
// caption's bold width and four buttons of 20 pixels.
void MainWindowTest::aBoxIsAsWideAsItsCaption()
{
    const QString caption = "DE-DEVOR UREVIROD";
    int width = 0;
    QTimer look;
    connect(&look, &QTimer::timeout, [&] {
        if (QWidget* box = QApplication::activeModalWidget(); box != nullptr && box->isVisible()) {
            width = box->width();
            box->close();
        }
    });
    look.start(10);
    showModalMessageBox(nullptr, MessageKind::Information, caption, "File Not Found ");
    QFont bold = QApplication::font();
    bold.setBold(true);
    QVERIFY2(width >= QFontMetrics(bold).horizontalAdvance(caption) + 4 * 20, qPrintable(QString::number(width)));
    QVERIFY(width >= captionWidth(caption));
}

void MainWindowTest::withoutADisplayItSaysSo_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("environment"); // besides; RUNTIME is a folder of the test's own
    QTest::addColumn<QString>("leftBehind");      // a socket there whose compositor has gone
    QTest::addColumn<bool>("silent");             // or one that accepts and never answers
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("said"); // the start of stdout, or of the one line on stderr
    // clang-format off
    QTest::newRow("an image") << QStringList{"rom.hex"} << QStringList{} << "" << false << 1
                              << "eprom-emulator: no display found (DISPLAY and WAYLAND_DISPLAY are not set); "
                                 "to run it on a virtual X server: xvfb-run -a eprom-emulator ...\n";
    QTest::newRow("WAYLAND_DISPLAY naming nothing")
        << QStringList{"rom.hex"} << QStringList{"XDG_RUNTIME_DIR=RUNTIME", "WAYLAND_DISPLAY=wayland-9"} << "" << false << 1
        << "eprom-emulator: cannot connect to the Wayland display \"RUNTIME/wayland-9\" (WAYLAND_DISPLAY) and "
           "DISPLAY is not set; to run it on a virtual X server: xvfb-run -a eprom-emulator ...\n";
    QTest::newRow("a compositor gone, its socket left")
        << QStringList{} << QStringList{"XDG_RUNTIME_DIR=RUNTIME", "WAYLAND_DISPLAY=wayland-0"} << "wayland-0" << false
        << 1
        << "eprom-emulator: cannot connect to the Wayland display \"RUNTIME/wayland-0\" (WAYLAND_DISPLAY) and "
           "DISPLAY is not set; to run it on a virtual X server: xvfb-run -a eprom-emulator ...\n";
    QTest::newRow("a socket that accepts and never answers")
        << QStringList{} << QStringList{"XDG_RUNTIME_DIR=RUNTIME", "WAYLAND_DISPLAY=wayland-0"} << "wayland-0" << true
        << 1
        << "eprom-emulator: cannot connect to the Wayland display \"RUNTIME/wayland-0\" (WAYLAND_DISPLAY) and "
           "DISPLAY is not set; to run it on a virtual X server: xvfb-run -a eprom-emulator ...\n";
    QTest::newRow("--version") << QStringList{"--version"} << QStringList{} << "" << false << 0 << "eprom-emulator ";
    QTest::newRow("--help") << QStringList{"--help"} << QStringList{} << "" << false << 0 << "Download ROM images";
    // clang-format on
}

// Over ssh or on a console: no abort, one line with what to do instead;
// help and version need no display.
void MainWindowTest::withoutADisplayItSaysSo()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, environment);
    QFETCH(QString, leftBehind);
    QFETCH(bool, silent);
    QFETCH(int, status);
    QFETCH(QString, said);
    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    said.replace("RUNTIME", runtime.path());
    int socketKept = -1;
    const auto closeKept = qScopeGuard([&] {
        if (socketKept >= 0)
            ::close(socketKept);
    });
    if (!leftBehind.isEmpty()) {
        const QByteArray path = QFile::encodeName(runtime.filePath(leftBehind));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.constData());
        QCOMPARE(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        QCOMPARE(::listen(fd, 1), 0);
        if (silent)
            socketKept = fd; // connections wait in its queue, never answered
        else
            ::close(fd); // the file stays
    }
    QProcess program;
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "QT_QPA_PLATFORM"})
        variables.remove(name);
    for (const QString& setting : environment)
        variables.insert(setting.section('=', 0, 0), setting.section('=', 1).replace("RUNTIME", runtime.path()));
    program.setProcessEnvironment(variables);
    program.start(EPROM_EMULATOR_PROGRAM, arguments);
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), status);
    const QString out = QString::fromLocal8Bit(program.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(program.readAllStandardError());
    if (status == 0) {
        QVERIFY2(out.startsWith(said), qPrintable(out));
        QCOMPARE(err, QString());
    } else {
        QCOMPARE(err, said);
        QCOMPARE(out, QString());
    }
}

QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
