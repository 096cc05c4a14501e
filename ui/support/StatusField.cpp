#include "ui/support/StatusField.h"

#include <QPainter>
#include <qdrawutil.h>

StatusField::StatusField(QWidget* parent) : QStatusBar(parent)
{
    setSizeGripEnabled(false);
    // Another text in its place ends the named line, and its tip.
    connect(this, &QStatusBar::messageChanged, this, [this](const QString& text) {
        if (!named_.isEmpty() && text != named_) {
            named_.clear();
            setToolTip(standingTip_);
        }
    });
}

void StatusField::showNamed(const QString& text, qsizetype nameAt, qsizetype nameSize)
{
    named_.clear(); // showMessage below must not take it for another text
    showMessage(text);
    named_ = text;
    nameAt_ = nameAt;
    nameSize_ = nameSize;
    setToolTip(text);
}

void StatusField::setStandingTip(const QString& tip)
{
    standingTip_ = tip;
    if (named_.isEmpty())
        setToolTip(tip);
}

QRect StatusField::room() const
{
    return rect().adjusted(kMargin, 1, -kMargin, -1);
}

bool StatusField::fits(const QFont& font, const QString& text, bool twoLines) const
{
    const QFontMetrics metrics(font);
    const QRect space = room();
    if (!twoLines)
        return metrics.horizontalAdvance(text) <= space.width();
    const QRect needed = metrics.boundingRect(space, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, text);
    return needed.width() <= space.width() && needed.height() <= space.height();
}

StatusField::Fit StatusField::fitted() const
{
    const QString text = currentMessage();
    const int largest = font().pixelSize() > 0 ? font().pixelSize() : QFontInfo(font()).pixelSize();
    QFont face = font();
    for (const bool twoLines : {false, true}) {
        for (int pixels = largest; pixels >= kSmallestPixels; --pixels) {
            face.setPixelSize(pixels);
            if (fits(face, text, twoLines))
                return {face, text, twoLines};
        }
    }
    // Too long in the smallest size: a named line gives up the middle of its
    // name, as little of it as will do, in the largest size it then fits.
    if (!named_.isEmpty() && named_ == text) {
        const QString before = text.left(nameAt_);
        const QString name = text.mid(nameAt_, nameSize_);
        const QString after = text.mid(nameAt_ + nameSize_);
        for (int pixels = largest; pixels >= kSmallestPixels; --pixels) {
            face.setPixelSize(pixels);
            const QFontMetrics metrics(face);
            for (int width = metrics.horizontalAdvance(name); width > 0; width -= metrics.averageCharWidth()) {
                const QString shorter = before + metrics.elidedText(name, Qt::ElideMiddle, width) + after;
                if (fits(face, shorter, true))
                    return {face, shorter, true};
            }
        }
    }
    face.setPixelSize(kSmallestPixels);
    return {face, text, false};
}

void StatusField::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    qDrawShadePanel(&painter, rect(), palette(), true, 1);
    const Fit fit = fitted();
    painter.setFont(fit.font);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(fit.twoLines ? room() : rect().adjusted(kMargin, 0, -kMargin, 0),
                     Qt::AlignLeft | Qt::AlignVCenter | (fit.twoLines ? Qt::TextWordWrap : Qt::TextSingleLine),
                     fit.text);
}
