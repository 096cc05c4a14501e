#include "ui/support/FormScale.h"

#include <QCheckBox>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

// A window manager reports a window's frame only after it has framed the
// window, that is after the first showing. Until then the frame counts as
// nothing; once it is known, the window's outer size and centring are done
// again, once: later moves and resizes are the user's.
class FrameWatch final : public QObject {
public:
    explicit FrameWatch(QWidget* window) : QObject(window), window_(window) { window->installEventFilter(this); }

    static FrameWatch& of(QWidget* window)
    {
        for (QObject* child : window->children())
            if (auto* watch = dynamic_cast<FrameWatch*>(child))
                return *watch;
        return *new FrameWatch(window);
    }

    void wantCentred() { centred_ = true; }
    void wantOuterSize(QSize outer) { outer_ = outer; }

    // Sizes and centres the window by the frame known now.
    void apply()
    {
        const QMargins frame = FormScale::frameOf(window_);
        applied_ = frame;
        if (outer_)
            window_->resize(outer_->width() - frame.left() - frame.right(),
                            outer_->height() - frame.top() - frame.bottom());
        if (!centred_)
            return;
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QSize outer = window_->size().grownBy(frame);
            const QRect placed =
                QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, outer, screen->availableGeometry());
            window_->setGeometry(QRect(placed.topLeft() + QPoint(frame.left(), frame.top()), window_->size()));
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != window_ || settled_)
            return false;
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::WindowActivate:
        case QEvent::UpdateRequest: {
            const QMargins frame = FormScale::frameOf(window_);
            if (!frame.isNull() && frame != applied_) {
                settled_ = true;
                apply();
            }
            break;
        }
        default: break;
        }
        return false;
    }

private:
    QPointer<QWidget> window_;
    bool centred_ = false;
    std::optional<QSize> outer_;
    QMargins applied_;
    bool settled_ = false;
};

} // namespace

FormScale::FormScale(double screenDpi, int designDpi) : factor_(screenDpi / designDpi)
{
}

FormScale FormScale::forPrimaryScreen(int designDpi)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return FormScale(screen != nullptr ? screen->logicalDotsPerInchY() : designDpi, designDpi);
}

int FormScale::operator()(int designPixels) const
{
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
    font.setPixelSize(std::max(1, (*this)(designPixelHeight)));
    return font;
}

QFont FormScale::formFont(int designPixelHeight) const
{
    return formFontOfPixels(std::max(1, (*this)(designPixelHeight)));
}

QFont FormScale::formFontOfPixels(int pixels)
{
    QFont font;
    // The metric-compatible sans faces of a Linux desktop come nearest to
    // MS Sans Serif in width.
    font.setFamilies({"MS Sans Serif", "Microsoft Sans Serif", "Arial", "Liberation Sans", "Nimbus Sans", "Helvetica",
                      "DejaVu Sans"});
    font.setPixelSize(pixels);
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
    return edit->fontMetrics().horizontalAdvance(edit->text()) + 1 + 2 * (kInnerMargin + frame) + text.left() +
           text.right();
}

QMargins FormScale::frameOf(const QWidget* window)
{
    const QWindow* handle = window->windowHandle();
    return handle != nullptr ? handle->frameMargins() : QMargins();
}

void FormScale::centreOnScreen(QWidget* window)
{
    FrameWatch& watch = FrameWatch::of(window);
    watch.wantCentred();
    watch.apply();
}

void FormScale::setOuterSize(QWidget* window, QSize outer)
{
    FrameWatch& watch = FrameWatch::of(window);
    watch.wantOuterSize(outer);
    watch.apply();
}

void FormScale::place(QWidget* control, int left, int top, int width, int height) const
{
    QRect r = rect(left, top, width, height);
    const auto* label = qobject_cast<QLabel*>(control);
    const bool caption = (label != nullptr && label->pixmap().isNull()) ||
                         qobject_cast<QRadioButton*>(control) != nullptr ||
                         qobject_cast<QCheckBox*>(control) != nullptr;
    if (caption)
        r.setWidth(std::max(r.width(), control->sizeHint().width()));
    if (const auto* edit = qobject_cast<QLineEdit*>(control))
        r.setWidth(std::max(r.width(), widthToShow(edit)));
    control->setGeometry(r);
}

void FormScale::place(QWidget* control, int left, int top) const
{
    control->move((*this)(left), (*this)(top));
    control->adjustSize();
}
