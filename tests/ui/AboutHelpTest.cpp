// The About box and the help window on their own: the memory figures and
// their formatting, the keys that dismiss the box, the help window's border,
// scrolling and layout, and that both windows only hide and keep their state.

#include "ui/emhelp.h"
#include "ui/qmabout.h"
#include "ui/support/HelpPages.h"
#include "ui/support/Pictures.h"

#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QtTest>

// Drives TAboutBox and TFormhelp without a main window, finding their controls by object name. The
// About box takes its figures from a callable given to its constructor, so the tests feed it
// chosen MemoryStatus values, while memoryStatusFromMeminfo() is tested apart on literal text. A
// slot with a _data partner runs once per row of that table. Each test builds its own windows; the
// state they share is Qt's default locale, which some of them change.
class AboutHelpTest : public QObject {
    Q_OBJECT

private slots:
    // QtTest calls this after every test function and every data row, also after a failed check,
    // so a German or US default locale cannot leak into the next one.
    void cleanup() { QLocale::setDefault(QLocale::c()); }

    void aboutShowsTheFiguresOfTheQuery_data();
    void aboutShowsTheFiguresOfTheQuery();
    void aboutTakesTheFiguresOnceAndKeepsThem();
    void aboutKeysAndCloseBoxOnlyHideIt_data();
    void aboutKeysAndCloseBoxOnlyHideIt();
    void aboutTextsStayInsideTheBox();
    void meminfoGivesTotalAndLoad_data();
    void meminfoGivesTotalAndLoad();

    void helpCannotBeMaximizedButResizesAndMinimizes();
    void helpOpensScrolledWithExitBelowTheSecondPage();
    void helpHidesAndKeepsSizeAndScroll();
    void helpKeysHideIt_data();
    void helpKeysHideIt();

    void picturesHaveTheirSizesAndColours();
};

static QString textOf(const QWidget& window, const char* name)
{
    // A missing label yields a text such as "<no PhysMem>", so the comparison fails with the name
    // in its message instead of dereferencing null.
    const auto* label = window.findChild<QLabel*>(name);
    return label ? label->text() : QStringLiteral("<no %1>").arg(name);
}

void AboutHelpTest::aboutShowsTheFiguresOfTheQuery_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<quint64>("totalPhys");
    QTest::addColumn<unsigned>("memoryLoad");
    QTest::addColumn<QString>("physMem");
    QTest::addColumn<QString>("freeRes");

    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QLocale german(QLocale::German, QLocale::Germany);
    // clang-format off
    QTest::newRow("64 MB, comma locale") << english << quint64(67108864) << 37u << "65,536 KB" << "37 %";
    QTest::newRow("dot locale") << german << quint64(67108864) << 37u << "65.536 KB" << "37 %";
    // 1536 bytes are 1.5 KB and must show as 2 KB; the next row is 999 KB and 511 bytes, one byte
    // short of the half, and must stay at 999 KB.
    QTest::newRow("rounds half a KB up") << english << quint64(1536) << 0u << "2 KB" << "0 %";
    QTest::newRow("rounds below half down") << english << quint64(1024 * 999 + 511) << 100u << "999 KB" << "100 %";
    QTest::newRow("24 GiB, three groups") << english << quint64(24) * 1024 * 1024 * 1024 << 5u << "25,165,824 KB"
                                          << "5 %";
    // clang-format on
}

void AboutHelpTest::aboutShowsTheFiguresOfTheQuery()
{
    QFETCH(QLocale, locale);
    QFETCH(quint64, totalPhys);
    QFETCH(unsigned, memoryLoad);
    // Set before the box is built: its labels are read below without showing it, so the figures
    // are already formatted by then.
    QLocale::setDefault(locale);

    TAboutBox box(nullptr, [&] { return MemoryStatus{totalPhys, memoryLoad}; });

    QFETCH(QString, physMem);
    QFETCH(QString, freeRes);
    QCOMPARE(textOf(box, "PhysMem"), physMem);
    QCOMPARE(textOf(box, "FreeRes"), freeRes);
}

void AboutHelpTest::aboutTakesTheFiguresOnceAndKeepsThem()
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // The lambda holds this by reference, so it must outlive the box. A second query would give
    // 134217728 bytes and 74 %, which the text checks in the second round would catch.
    int queries = 0;
    // Every further query would report a different machine.
    TAboutBox box(nullptr, [&] {
        ++queries;
        return MemoryStatus{67108864ull * queries, 37u * queries};
    });

    for (int opening = 0; opening < 2; ++opening) {
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        QCOMPARE(textOf(box, "PhysMem"), QStringLiteral("65,536 KB"));
        QCOMPARE(textOf(box, "FreeRes"), QStringLiteral("37 %"));
        box.hide();
    }
    QCOMPARE(queries, 1);
}

void AboutHelpTest::aboutKeysAndCloseBoxOnlyHideIt_data()
{
    QTest::addColumn<int>("key"); // 0: the title bar's close box

    // clang-format off
    QTest::newRow("Enter") << int(Qt::Key_Return);
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
    QTest::newRow("Esc") << int(Qt::Key_Escape);
    QTest::newRow("close box") << 0;
    // clang-format on
}

void AboutHelpTest::aboutKeysAndCloseBoxOnlyHideIt()
{
    QFETCH(int, key);
    // A QPointer turns null when its object is deleted, which lets the test ask later whether the
    // box is still there.
    QPointer<TAboutBox> box = new TAboutBox(nullptr, [] { return MemoryStatus{67108864, 37}; });
    const QString figure = textOf(*box, "PhysMem");

    box->show();
    box->activateWindow();
    // The keys must go to an active window, as they would for a user; activation comes from the
    // window system, so it has to be waited for.
    QVERIFY(QTest::qWaitForWindowActive(box));
    if (key != 0)
        QTest::keyClick(box.data(), Qt::Key(key));
    else
        box->close();
    QVERIFY(!box->isVisible());
    // A window that deletes itself on closing does so through a deferred delete, which stays
    // queued until an event loop handles it. Delivering it here makes the next check meaningful;
    // without this line the pointer would still be set even for a doomed box.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY2(box, "the About box must survive being dismissed");

    box->show();
    QVERIFY(box->isVisible());
    QCOMPARE(textOf(*box, "PhysMem"), figure);
    delete box;
}

// The box was drawn for a narrower face and for smaller memories: whatever
// the machine has, no text may leave the box or run into its neighbour.
void AboutHelpTest::aboutTextsStayInsideTheBox()
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    TAboutBox box(nullptr, [] { return MemoryStatus{quint64(1) << 40, 100}; }); // 1 TiB: "1,073,741,824 KB"
    const int dpi = box.logicalDpiY();
    // The form measures 439 by 299 at 120 dpi, and adding 60 before dividing by 120 rounds to the
    // nearest pixel. At 96 dpi that gives 351 by 239.
    QCOMPARE(box.size(), QSize((439 * dpi + 60) / 120, (299 * dpi + 60) / 120));
    // Equal minimum and maximum sizes mean that the user cannot resize the box.
    QCOMPARE(box.minimumSize(), box.maximumSize());

    for (const char* name : {"Label1", "Label2", "Label3", "PhysMem", "Label4", "FreeRes"}) {
        const auto* label = box.findChild<QLabel*>(name);
        QVERIFY(label);
        // Measures the text itself from the label's left edge, since a label's own rectangle may
        // be narrower than what it has to show.
        const int textRight = label->x() + label->fontMetrics().horizontalAdvance(label->text());
        QVERIFY2(textRight <= box.width(), name);
    }
    // These two dereference the label unchecked; the loop above has already verified every name
    // they are called with.
    const auto right = [&](const char* name) { return box.findChild<QLabel*>(name)->geometry().right(); };
    const auto left = [&](const char* name) { return box.findChild<QLabel*>(name)->geometry().left(); };
    // right() is the last pixel column inside the rectangle, so labels that touch without
    // overlapping still pass.
    QVERIFY(right("Label3") < left("PhysMem"));
    QVERIFY(right("Label4") < left("FreeRes"));
}

void AboutHelpTest::meminfoGivesTotalAndLoad_data()
{
    QTest::addColumn<QByteArray>("meminfo");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<quint64>("totalPhys");
    QTest::addColumn<unsigned>("memoryLoad");

    // clang-format off
    QTest::newRow("in use is total minus available")
        << QByteArray("MemTotal:       65536 kB\nMemFree:        1000 kB\nMemAvailable:   41288 kB\n") << true
        << quint64(67108864) << 37u;
    // 5 of 1000 kB is exactly 0.5 %, which must round up to 1. The total is in bytes: 1000 * 1024
    // = 1024000.
    QTest::newRow("rounds to the nearest percent")
        << QByteArray("MemTotal: 1000 kB\nMemAvailable: 995 kB\n") << true << quint64(1024000) << 1u;
    QTest::newRow("no MemAvailable: older kernel")
        << QByteArray("MemTotal: 1000 kB\nMemFree: 500 kB\n") << false << quint64(0) << 0u;
    QTest::newRow("MemTotal must be the whole key")
        << QByteArray("MemTotalX: 1 kB\nMemAvailable: 1 kB\n") << false << quint64(0) << 0u;
    // clang-format on
}

void AboutHelpTest::meminfoGivesTotalAndLoad()
{
    QFETCH(QByteArray, meminfo);
    QFETCH(bool, valid);
    QFETCH(quint64, totalPhys);
    QFETCH(unsigned, memoryLoad);
    const auto status = memoryStatusFromMeminfo(std::string_view(meminfo.constData(), meminfo.size()));
    QCOMPARE(status.has_value(), valid);
    // Rows without a valid result skip this; their zeros are only there to fill the columns.
    if (status) {
        QCOMPARE(quint64(status->totalPhys), totalPhys);
        QCOMPARE(status->memoryLoad, memoryLoad);
    }
}

void AboutHelpTest::helpCannotBeMaximizedButResizesAndMinimizes()
{
    TFormhelp help;
    QVERIFY(!(help.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(help.windowFlags() & Qt::WindowMinimizeButtonHint);
    QVERIFY(help.windowFlags() & Qt::WindowCloseButtonHint);

    help.show();
    QVERIFY(QTest::qWaitForWindowExposed(&help));
    const int dpi = help.logicalDpiY();
    // The 522 by 455 pixels at 96 dpi include the title bar and borders, hence frameGeometry() and
    // not size(). Adding 48 rounds to nearest: at 120 dpi the width is 652.5 and becomes 653.
    QCOMPARE(help.frameGeometry().size(), QSize((522 * dpi + 48) / 96, (455 * dpi + 48) / 96));

    // Dropping the button's hint does not stop a maximize request made in code, so the window has
    // to turn that down as well. The state is checked at once, with no event loop in between.
    help.showMaximized();
    QVERIFY(!(help.windowState() & Qt::WindowMaximized));

    help.resize(300, 200);
    // The window system may apply or answer a resize later, so this polls while events are
    // handled.
    QTRY_COMPARE(help.size(), QSize(300, 200));
}

void AboutHelpTest::helpOpensScrolledWithExitBelowTheSecondPage()
{
    TFormhelp help;
    help.show();
    QVERIFY(QTest::qWaitForWindowExposed(&help));

    auto* scroller = help.findChild<QScrollArea*>();
    QVERIFY(scroller);
    QScrollBar* bar = scroller->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    // The opening position is 11 pixels at 96 dpi, scaled with integer division: 120 dpi gives
    // 1320 / 96 = 13.
    QCOMPARE(bar->value(), 11 * help.logicalDpiY() / 96);

    const auto* page1 = help.findChild<QLabel*>("Image1");
    const auto* page2 = help.findChild<QLabel*>("Image2");
    auto* exit = help.findChild<QPushButton*>("BitBtn1");
    QVERIFY(page1 && page2 && exit);
    QCOMPARE(exit->text(), QStringLiteral("&Exit"));
    QVERIFY(page1->geometry().bottom() < page2->geometry().top());
    QVERIFY(page2->geometry().bottom() < exit->geometry().top());

    // At the top "&Exit" is out of sight; scrolled to the end it is in view.
    const auto inView = [&] {
        // Maps the button into the viewport's coordinates, which shift with scrolling. The whole
        // button must fit, so one cut off at the edge counts as out of view.
        const QRect onViewport(exit->mapTo(scroller->viewport(), QPoint(0, 0)), exit->size());
        return scroller->viewport()->rect().contains(onViewport);
    };
    QVERIFY(!inView());
    bar->setValue(bar->maximum());
    QVERIFY(inView());

    QTest::mouseClick(exit, Qt::LeftButton);
    QVERIFY(!help.isVisible());
}

void AboutHelpTest::helpHidesAndKeepsSizeAndScroll()
{
    QPointer<TFormhelp> help = new TFormhelp;
    help->show();
    QVERIFY(QTest::qWaitForWindowExposed(help));
    QScrollBar* bar = help->findChild<QScrollArea*>()->verticalScrollBar();
    help->resize(400, 300);
    // The scroll range depends on the window's height and setValue() clamps to it, so the new size
    // must be in place before the position is set.
    QTRY_COMPARE(help->size(), QSize(400, 300));
    bar->setValue(200);

    help->close();
    QVERIFY(!help->isVisible());
    // Brings forward any deletion that closing has queued, so that the QPointer below shows
    // whether the window really lives on.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY2(help, "the help window must survive being closed");

    help->show();
    QVERIFY(QTest::qWaitForWindowExposed(help));
    QCOMPARE(help->size(), QSize(400, 300));
    QCOMPARE(bar->value(), 200);
    delete help;
}

void AboutHelpTest::helpKeysHideIt_data()
{
    QTest::addColumn<QString>("focused"); // the control that has the focus
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("hides");
    // clang-format off
    QTest::newRow("Esc on Exit") << "BitBtn1" << int(Qt::Key_Escape) << true;
    QTest::newRow("Esc on the pages") << "scroller" << int(Qt::Key_Escape) << true;
    QTest::newRow("Enter on Exit") << "BitBtn1" << int(Qt::Key_Return) << true;
    QTest::newRow("keypad Enter on Exit") << "BitBtn1" << int(Qt::Key_Enter) << true;
    // The one row that must leave the window open: Enter on the pages may not reach the button.
    QTest::newRow("Enter on the pages") << "scroller" << int(Qt::Key_Return) << false;
    // clang-format on
}

// Esc hides the help window as it does the other windows; Enter presses
// "&Exit" when it has the focus, and only then.
void AboutHelpTest::helpKeysHideIt()
{
    QFETCH(QString, focused);
    QFETCH(int, key);
    QFETCH(bool, hides);
    TFormhelp help;
    help.show();
    help.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&help));
    auto* target = help.findChild<QWidget*>(focused);
    QVERIFY(target != nullptr);
    // Lets either control take the focus, whatever policy the window gave it, so that the rows
    // differ in the key and its target alone.
    target->setFocusPolicy(Qt::StrongFocus);
    target->setFocus();
    QTRY_VERIFY(target->hasFocus());
    // Qt marks the keypad's Enter with KeypadModifier; sending the key without it would not match
    // what a real keyboard delivers.
    QTest::keyClick(target, Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    QCOMPARE(help.isVisible(), !hides);
}

void AboutHelpTest::picturesHaveTheirSizesAndColours()
{
    const auto colours = [](const QImage& image) {
        QSet<QRgb> seen;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                seen.insert(image.pixel(x, y));
        return seen;
    };

    const QImage icon = programIconImage();
    QCOMPARE(icon.size(), QSize(32, 32));
    // Pixels that are partly or wholly transparent are left out, so soft edges do not count
    // towards the limit of 16 colours.
    QSet<QRgb> opaque;
    for (QRgb colour : colours(icon))
        if (qAlpha(colour) == 255)
            opaque.insert(colour);
    QVERIFY(opaque.size() <= 16);
    QVERIFY(programIconSvg().contains("viewBox=\"0 0 32 32\""));

    // Pages are numbered from 1, the list from 0. Each page must use exactly two colours, so a
    // smoothed or rescaled picture with shades in between would fail.
    const QList<QSize> pages{{456, 422}, {458, 411}};
    for (int page = 1; page <= 2; ++page) {
        const QImage image = helpPage(page);
        QCOMPARE(image.size(), pages[page - 1]);
        QCOMPARE(colours(image).size(), 2);
    }
    for (QSize size : {QSize(163, 44), QSize(61, 40), QSize(115, 73)})
        QCOMPARE(logoPicture(size).size(), size);
}

// The class with Q_OBJECT is declared in this source file, so moc's output has to be included
// below, after the declaration.
QTEST_MAIN(AboutHelpTest)
#include "AboutHelpTest.moc"
