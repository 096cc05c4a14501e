#include "ui/emhelp.h"

#include "ui/support/FormScale.h"
#include "ui/support/HelpPages.h"
#include "ui/support/Named.h"
#include "ui/support/Pictures.h"
#include "ui/support/ReturnPresses.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

// Outer size, border and title bar included.
constexpr QSize kOuterSize(522, 455);
constexpr int kDesignFontPixels = 10;
// How far down the content is scrolled when the window first opens.
constexpr int kOpeningScroll = 11;

} // namespace

TFormhelp::TFormhelp(QWidget* parent)
    : QWidget(parent, Qt::Window), scroller(named(new QScrollArea(this), "scroller")),
      firstPage(named(new QLabel, "Image1")), secondPage(named(new QLabel, "Image2")),
      exitButton(named(new QPushButton(tr("&Exit")), "BitBtn1"))
{
    setObjectName("Formhelp");
    setWindowTitle(tr("Tarvik"));
    setWindowIcon(programIcon());

    // Each page is drawn at its own size from the frame's top left corner;
    // the frame cuts off what lies beyond it.
    for (auto [image, page] : {std::pair{firstPage, 1}, std::pair{secondPage, 2}}) {
        image->setPixmap(QPixmap::fromImage(helpPage(page)));
        image->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    pressOnReturn(exitButton);
    connect(exitButton, &QPushButton::clicked, this, &TFormhelp::BitBtn1Click);

    layOut();
    FormCreate();
}

void TFormhelp::layOut()
{
    const FormScale scale = FormScale::forPrimaryScreen(kDesignDpi);
    setFont(scale.formFont(kDesignFontPixels));

    // The window's whole client area scrolls; the content is as large as the
    // controls on it reach.
    auto* content = new QWidget;
    content->setObjectName("content");
    for (QWidget* control : std::initializer_list<QWidget*>{firstPage, secondPage, exitButton})
        control->setParent(content);
    scale.place(firstPage, 14, 14, 451, 403);
    scale.place(secondPage, 14, 424, 451, 401);
    scale.place(exitButton, 212, 835, 57, 22);
    content->setFixedSize(std::max(firstPage->geometry().right(), secondPage->geometry().right()) + 1,
                          exitButton->geometry().bottom() + 1);

    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setWidget(content);
    scroller->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroller);

    // Until the window system reports the frame, take the outer size as the
    // client size; the first showing corrects it.
    resize(scale.size(kOuterSize.width(), kOuterSize.height()));
}

// Takes maximize out of the border icons and keeps the others: system menu,
// minimize and close.
void TFormhelp::FormCreate()
{
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
}

void TFormhelp::BitBtn1Click()
{
    close();
}

// Esc hides the window, as it does the program's other windows.
void TFormhelp::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        exitButton->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TFormhelp::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!placed) {
        placed = true;
        placeOnFirstShowing();
    }
}

// Only the first showing sizes, centres and scrolls the window; later ones
// show it as the user left it.
void TFormhelp::placeOnFirstShowing()
{
    const FormScale scaled = FormScale::forPrimaryScreen(kDesignDpi);
    // A window manager may report the frame only later: both are done again
    // then.
    FormScale::setOuterSize(this, scaled.size(kOuterSize.width(), kOuterSize.height()));
    FormScale::centreOnScreen(this);
    layout()->activate();
    scroller->verticalScrollBar()->setValue(scaled(kOpeningScroll));
}

// A window manager may maximize a window that offers no maximize box (a
// double click on the title, a keyboard shortcut); the window does not allow it.
void TFormhelp::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMaximized))
        setWindowState(windowState() & ~Qt::WindowMaximized);
}
