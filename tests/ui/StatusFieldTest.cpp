// The main window's status fields as the screen shows them after a change
// of text: every pixel as a field that shows only the new text has it, at
// the dpi the test runs at (ctest runs it at 96 and at 192).

#include "ProgramFixture.h"

#include <QBackingStore>
#include <QTest>

namespace {

// What the window shows of `field`: its pixels in the window's backing
// store, as the last paints left them (not painted anew, as QWidget::grab
// would: that would hide what a partial repaint left behind).
QImage onScreen(const StatusField& field)
{
    QWidget& window = *field.window();
    const auto* pixels = dynamic_cast<const QImage*>(window.backingStore()->paintDevice());
    if (pixels == nullptr)
        return {};
    const qreal ratio = pixels->devicePixelRatio();
    const QRect area(field.mapTo(&window, QPoint(0, 0)) * ratio, field.size() * ratio);
    return pixels->copy(area).convertToFormat(QImage::Format_RGB32);
}

// A fresh field of the same size, font and palette, showing only `text`.
QImage fresh(const StatusField& field, const QString& text, qsizetype nameSize)
{
    StatusField other;
    other.setFont(field.font());
    other.setPalette(field.palette());
    other.resize(field.size());
    if (nameSize > 0)
        other.showNamed(text, 0, nameSize);
    else
        other.showMessage(text);
    return other.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

class StatusFieldTest : public QObject {
    Q_OBJECT
private slots:
    void aNewTextRepaintsTheWholeField_data();
    void aNewTextRepaintsTheWholeField();
};

void StatusFieldTest::aNewTextRepaintsTheWholeField_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("nameSize"); // the new text names a file at its start
    const QString held = "rom.hex is held open for writing by hexedit (pid 4242); loading each save that stays "
                         "unchanged for 200 ms";
    const QString gone = "/tmp/eprom-test-QwErTy/build/output/firmware is gone; waiting for it to come back";
    // clang-format off
    QTest::newRow("a count, then Waiting") << "StatusBar1" << "65536  Byte" << "Waiting" << 0;
    QTest::newRow("empty, then Waiting") << "StatusBar1" << "" << "Waiting" << 0;
    QTest::newRow("Waiting, then a count") << "StatusBar1" << "Waiting" << "6  Byte" << 0;
    QTest::newRow("empty, then a summary") << "StatusBar2" << "" << "Offset = 0000 H  End Of Obj File" << 0;
    QTest::newRow("two lines, then one") << "StatusBar2" << held << "Offset = 0000 H  End Of Obj File" << 0;
    QTest::newRow("Busy, then two named lines") << "StatusBar2" << "Busy" << held << 7;
    QTest::newRow("a summary, then a folder") << "StatusBar2" << "Offset = FFFF H  End Of Motorola Even File"
                                              << gone << 44;
    // clang-format on
}

void StatusFieldTest::aNewTextRepaintsTheWholeField()
{
    QFETCH(QString, field);
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(int, nameSize);
    ProgramFixture p;
    QVERIFY(p.start());
    QVERIFY(QTest::qWaitForWindowExposed(&p.main));
    auto* status = control<StatusField>(p.main, qPrintable(field));
    status->showMessage(before);
    QTRY_COMPARE(onScreen(*status), fresh(*status, before, 0));
    if (nameSize > 0)
        status->showNamed(after, 0, nameSize);
    else
        status->showMessage(after);
    const QImage expected = fresh(*status, after, nameSize);
    QTRY_COMPARE(onScreen(*status), expected);
    qInfo("%s at %d dpi, %g device pixels a pixel: %dx%d", qPrintable(field), status->logicalDpiX(),
          status->devicePixelRatioF(), status->width(), status->height());
}

QTEST_MAIN(StatusFieldTest)
#include "StatusFieldTest.moc"
