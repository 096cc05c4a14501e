/*
 * Exercises the setup dialog as a user would, looking its controls up by object name and checking
 * their starting texts, layout, radio groups, closing and input limits. Where a test has a partner
 * ending in _data, QTest runs it once for each row the partner adds, and QFETCH reads the row's
 * columns by name. Each run builds its own TFormsetup, so no choice or text carries over from one
 * row or test to the next.
 */
#include "Controls.h"
#include "ui/qmsetup.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTest>
#include <QToolButton>

namespace {

// Takes the dialog as const but returns a pointer the tests can click through.
QRadioButton* radio(const TFormsetup& dialog, const char* name)
{
    return control<QRadioButton>(dialog, name);
}

} // namespace

class SetupDialogTest : public QObject {
    Q_OBJECT
private slots:
    void defaults_data();
    void defaults();
    void captionsFitTheirControls();
    void laneButtonsAndClear_data();
    void laneButtonsAndClear();
    void formatChoiceLeavesLaneAlone();
    void okAndCloseBoxOnlyHide_data();
    void okAndCloseBoxOnlyHide();
    void editFieldsTakeTheirLengthAtMost_data();
    void editFieldsTakeTheirLengthAtMost();
};

void SetupDialogTest::defaults_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("checked");
    // clang-format off
    QTest::newRow("ButHex") << "ButHex" << "Intel Hex" << true;
    // The comparison is exact, so blanks at either end of a caption count, here the one after
    // "Motorola".
    QTest::newRow("butmot") << "butmot" << "Motorola " << false;
    QTest::newRow("butbin") << "butbin" << "Binary" << false;
    // Both lane buttons start unchecked, while the format, port and delay choices each start with
    // one button checked.
    QTest::newRow("butode") << "butode" << "Ode" << false;
    QTest::newRow("buteven") << "buteven" << "Even" << false;
    QTest::newRow("butp1") << "butp1" << "LPT 1" << true;
    QTest::newRow("butp2") << "butp2" << "LPT 2" << false;
    QTest::newRow("butL200") << "butL200" << "  Default  " << true;
    QTest::newRow("butusedef") << "butusedef" << "  User Define" << false;
    // From here to the group boxes and labels, the last column is only filler: the test compares
    // it for buttons alone.
    QTest::newRow("delaybox") << "delaybox" << "0000" << false;
    QTest::newRow("offsetbox") << "offsetbox" << "0000 " << false;
    QTest::newRow("GroupFormat") << "GroupFormat" << " File Format " << false;
    QTest::newRow("Groupodeven") << "Groupodeven" << "" << false;
    QTest::newRow("Grouplpt") << "Grouplpt" << " Printer Port " << false;
    QTest::newRow("Groupdelay") << "Groupdelay" << " Delay Time " << false;
    QTest::newRow("GroupBox1") << "GroupBox1" << " Offset  " << false;
    QTest::newRow("SpeedButton1") << "SpeedButton1" << "Clear" << false;
    QTest::newRow("Button1") << "Button1" << "OK" << false;
    QTest::newRow("Label1") << "Label1" << "Milisec/Byte" << false;
    QTest::newRow("Label2") << "Label2" << "OffSet Adress " << false;
    QTest::newRow("Label3") << "Label3" << "Hex" << false;
    // clang-format on
}

void SetupDialogTest::defaults()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(bool, checked);
    TFormsetup dialog;
    QCOMPARE(dialog.windowTitle(), QString("Tarvik"));
    // Looked up as a plain QWidget because the rows name controls of several classes; the casts
    // below choose which property holds the text.
    QWidget* control = dialog.findChild<QWidget*>(name);
    QVERIFY2(control != nullptr, qPrintable(name));
    // Radio, tool and push buttons share this base class. A button that is not checkable reports
    // isChecked() as false, which is why the "Clear" and "OK" rows carry false.
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        QCOMPARE(button->text(), text);
        QCOMPARE(button->isChecked(), checked);
    } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        QCOMPARE(edit->text(), text);
    } else if (auto* group = qobject_cast<QGroupBox*>(control)) {
        QCOMPARE(group->title(), text);
    } else if (auto* label = qobject_cast<QLabel*>(control)) {
        QCOMPARE(label->text(), text);
    }
}

// Every caption and starting text shows whole at the font in use, and every
// control lies inside its container.
void SetupDialogTest::captionsFitTheirControls()
{
    TFormsetup dialog;
    // The search is recursive, so controls inside group boxes are measured too, each against its
    // direct parent.
    for (QWidget* w : dialog.findChildren<QWidget*>()) {
        // Child windows have screen positions rather than positions inside a parent, and widgets
        // without a name are left out of the containment check.
        if (!w->isWindow() && w->parentWidget() != nullptr && !w->objectName().isEmpty())
            QVERIFY2(w->parentWidget()->rect().contains(w->geometry()), qPrintable(w->objectName()));
        if (qobject_cast<QLabel*>(w) || qobject_cast<QRadioButton*>(w))
            QVERIFY2(w->width() >= w->sizeHint().width(), qPrintable(w->objectName()));
        // An edit field shows its text between a 1-pixel flat border and
        // QLineEdit's own 2-pixel margins, with the cursor after it.
        if (auto* edit = qobject_cast<QLineEdit*>(w))
            QVERIFY2(edit->fontMetrics().horizontalAdvance(edit->text()) + 2 * (1 + 2) + 1 <= edit->width(),
                     qPrintable(w->objectName()));
    }
    // The window does not change size, and stands in the middle of the screen.
    QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
    // QRect::center() rounds to whole pixels, so the two centres may differ by up to 2 pixels,
    // counted as horizontal plus vertical distance.
    QVERIFY((dialog.geometry().center() - dialog.screen()->availableGeometry().center()).manhattanLength() <= 2);
    QVERIFY(!(dialog.windowFlags() & (Qt::WindowMaximizeButtonHint | Qt::WindowMinimizeButtonHint)));
    QVERIFY(dialog.windowFlags() & Qt::WindowCloseButtonHint);
}

void SetupDialogTest::laneButtonsAndClear_data()
{
    // Clicks on "Ode", "Even" and "Clear", and the lane buttons checked after.
    QTest::addColumn<QStringList>("clicks");
    QTest::addColumn<bool>("ode");
    QTest::addColumn<bool>("even");
    // clang-format off
    QTest::newRow("clear with none checked") << QStringList{"Clear"} << false << false;
    QTest::newRow("even") << QStringList{"Even"} << false << true;
    QTest::newRow("even then ode") << QStringList{"Even", "Ode"} << true << false;
    QTest::newRow("even, clear") << QStringList{"Even", "Clear"} << false << false;
    // Ode is checked, Clear leaves neither checked, then Even is checked alone: ode false, even
    // true.
    QTest::newRow("ode, clear, even") << QStringList{"Ode", "Clear", "Even"} << false << true;
    // A second click on a checked radio button does not toggle it off.
    QTest::newRow("ode clicked twice stays") << QStringList{"Ode", "Ode"} << true << false;
    // clang-format on
}

void SetupDialogTest::laneButtonsAndClear()
{
    QFETCH(QStringList, clicks);
    QFETCH(bool, ode);
    QFETCH(bool, even);
    TFormsetup dialog;
    dialog.show();
    // The dialog has to be on screen before simulated mouse clicks are sent to it; the wait gives
    // up with false after a timeout, which fails the test.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Moves the format off its default, so that a lane click or Clear that reset it to Intel Hex
    // would show below.
    radio(dialog, "butbin")->click();
    for (const QString& c : clicks) {
        // QRadioButton* and QToolButton* do not convert to each other, so the casts give the
        // branches their common base type.
        QAbstractButton* b = c == "Ode"    ? static_cast<QAbstractButton*>(radio(dialog, "butode"))
                             : c == "Even" ? static_cast<QAbstractButton*>(radio(dialog, "buteven"))
                                           : control<QToolButton>(dialog, "SpeedButton1");
        // Clicks near the left edge at mid height, not at the centre: a radio button reacts only
        // over its indicator and label, which may end before the middle of a wide control.
        QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(6, b->height() / 2));
    }
    QCOMPARE(radio(dialog, "butode")->isChecked(), ode);
    QCOMPARE(radio(dialog, "buteven")->isChecked(), even);
    // Nothing else moves: the format stays Binary, port and delay as they were.
    QVERIFY(radio(dialog, "butbin")->isChecked() && !radio(dialog, "ButHex")->isChecked());
    QVERIFY(radio(dialog, "butp1")->isChecked() && radio(dialog, "butL200")->isChecked());
    // And the lane buttons are still exclusive after a Clear.
    radio(dialog, "butode")->click();
    // An exclusive group does not let its checked button be unchecked directly, so clearing
    // involves lifting that rule. Had it stayed lifted, Ode would still be checked after this
    // click.
    radio(dialog, "buteven")->click();
    QVERIFY(!radio(dialog, "butode")->isChecked());
}

// Radio buttons under one parent exclude each other by default, so this checks that format, lane
// and port behave as separate groups.
void SetupDialogTest::formatChoiceLeavesLaneAlone()
{
    TFormsetup dialog;
    radio(dialog, "buteven")->click();
    radio(dialog, "butbin")->click();
    QVERIFY(radio(dialog, "buteven")->isChecked());
    radio(dialog, "butmot")->click();
    QVERIFY(radio(dialog, "buteven")->isChecked() && radio(dialog, "butmot")->isChecked() &&
            !radio(dialog, "butbin")->isChecked());
    // The port changes from LPT 1 to LPT 2, while the format chosen before it stays Motorola.
    radio(dialog, "butp2")->click();
    QVERIFY(radio(dialog, "butmot")->isChecked() && !radio(dialog, "butp1")->isChecked());
}

void SetupDialogTest::okAndCloseBoxOnlyHide_data()
{
    QTest::addColumn<bool>("viaCloseBox");
    // clang-format off
    QTest::newRow("OK") << false;
    QTest::newRow("close box") << true;
    // clang-format on
}

void SetupDialogTest::okAndCloseBoxOnlyHide()
{
    QFETCH(bool, viaCloseBox);
    // QPointer turns null when its object is destroyed, so the check after closing can detect a
    // deleted dialog without touching freed memory.
    QPointer<TFormsetup> dialog = new TFormsetup;
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    // Every choice and text set here differs from its starting value, so a dialog that went back
    // to its defaults would fail the checks after the second show().
    radio(*dialog, "butmot")->click();
    radio(*dialog, "butode")->click();
    radio(*dialog, "butp2")->click();
    radio(*dialog, "butusedef")->click();
    control<QLineEdit>(*dialog, "delaybox")->setText("12");
    control<QLineEdit>(*dialog, "offsetbox")->setText("8000 ");
    if (viaCloseBox)
        dialog->close();
    else
        QTest::mouseClick(control<QPushButton>(*dialog, "Button1"), Qt::LeftButton);
    // Lets events posted by the click or close run before the dialog's state is checked.
    QCoreApplication::processEvents();
    QVERIFY(dialog != nullptr);
    QVERIFY(!dialog->isVisible());
    dialog->show();
    QVERIFY(radio(*dialog, "butmot")->isChecked() && radio(*dialog, "butode")->isChecked() &&
            radio(*dialog, "butp2")->isChecked() && radio(*dialog, "butusedef")->isChecked());
    QCOMPARE(control<QLineEdit>(*dialog, "delaybox")->text(), QString("12"));
    QCOMPARE(control<QLineEdit>(*dialog, "offsetbox")->text(), QString("8000 "));
    // The dialog has no parent to delete it, so the test does.
    delete dialog;
}

void SetupDialogTest::editFieldsTakeTheirLengthAtMost_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("result");
    // clang-format off
    QTest::newRow("delaybox") << "delaybox" << "123456" << "1234";
    // Seven digits are typed and the first five stay, the same length as the field's starting text
    // "0000 ".
    QTest::newRow("offsetbox") << "offsetbox" << "1234567" << "12345";
    // clang-format on
}

void SetupDialogTest::editFieldsTakeTheirLengthAtMost()
{
    QFETCH(QString, name);
    QFETCH(QString, typed);
    QFETCH(QString, result);
    TFormsetup dialog;
    auto* edit = dialog.findChild<QLineEdit*>(name);
    // The starting text already fills the field: with "0000" left in the four-character delay box,
    // no typed digit would fit.
    edit->clear();
    QTest::keyClicks(edit, typed);
    QCOMPARE(edit->text(), result);
}

// Supplies main() with the QApplication that widgets need. The .moc include follows because the
// Q_OBJECT class is defined in a source file.
QTEST_MAIN(SetupDialogTest)
#include "SetupDialogTest.moc"
