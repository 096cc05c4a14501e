/*
 * Turns design pixels into screen pixels with one factor fixed at construction, and lays controls
 * out with it. place() scales the rectangle, then widens captions and edit fields whose text needs
 * more room, so text and font must be set before the call. widthToShow() and centreOnScreen() use
 * no factor: they work in real screen pixels.
 */
#include "ui/FormScale.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QRadioButton>
#include <QScreen>

#include <algorithm>
#include <cmath>

FormScale::FormScale(double screenDpi, int designDpi) : factor_(screenDpi / designDpi) {}

FormScale FormScale::forPrimaryScreen(int designDpi)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    // With no screen the ratio is designDpi / designDpi = 1, so design pixels pass through
    // unchanged.
    return FormScale(screen != nullptr ? screen->logicalDotsPerInchY() : designDpi, designDpi);
}

int FormScale::operator()(int designPixels) const
{
    // Rounds to the nearest pixel, halves away from zero: 24 design pixels at 96 dpi are 19.2, so
    // 19.
    return static_cast<int>(std::lround(designPixels * factor_));
}

QSize FormScale::size(int width, int height) const
{
    return {(*this)(width), (*this)(height)};
}

QRect FormScale::rect(int left, int top, int width, int height) const
{
    return {(*this)(left), (*this)(top), (*this)(width), (*this)(height)};
}

QFont FormScale::font(const QString& family, int designPixelHeight) const
{
    QFont font(family);
    font.setStyleHint(QFont::SansSerif);
    // QFont refuses a pixel size of zero or less, which a tiny height could round to.
    font.setPixelSize(std::max(1, (*this)(designPixelHeight)));
    return font;
}

// The width an edit field needs to show its whole text with the cursor
// after it: the text, the field's inner margins on both sides, and its frame.
int FormScale::widthToShow(const QLineEdit* edit)
{
    constexpr int kInnerMargin = 2; // QLineEdit's fixed horizontal margin
    const QMargins text = edit->textMargins();
    int frame = 0;
    if (edit->hasFrame()) {
        QStyleOptionFrame option;
        option.initFrom(edit);
        frame = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit);
    }
    // The extra 1 leaves a column for the cursor. With a 50-pixel text, a frame of 1 and no text
    // margins this is 50 + 1 + 2 * (2 + 1) = 57.
    return edit->fontMetrics().horizontalAdvance(edit->text()) + 1 + 2 * (kInnerMargin + frame) + text.left() +
           text.right();
}

void FormScale::centreOnScreen(QWidget* window)
{
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        window->setGeometry(
            QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, window->size(), screen->availableGeometry()));
}

void FormScale::place(QWidget* control, int left, int top, int width, int height) const
{
    QRect r = rect(left, top, width, height);
    const bool caption = qobject_cast<QLabel*>(control) != nullptr ||
                         qobject_cast<QRadioButton*>(control) != nullptr ||
                         qobject_cast<QCheckBox*>(control) != nullptr;
    if (caption)
        r.setWidth(std::max(r.width(), control->sizeHint().width()));
    if (const auto* edit = qobject_cast<QLineEdit*>(control))
        r.setWidth(std::max(r.width(), widthToShow(edit)));
    control->setGeometry(r);
}
