#include "ui/support/StatusField.h"

#include <QPainter>
#include <qdrawutil.h>

StatusField::StatusField(QWidget* parent) : QStatusBar(parent)
{
    setSizeGripEnabled(false);
    // Another text in its place ends the named line, and its tip. The whole
    // field is painted again: QStatusBar repaints only the strip where its
    // own message would stand, a few pixels in from either edge, which would
    // leave the ends of the old text (and cut the new one's) where this
    // field draws, at any size its text is drawn in.
    connect(this, &QStatusBar::messageChanged, this, [this](const QString& text) {
        if (!named_.isEmpty() && text != named_) {
            named_.clear();
            setToolTip(standingTip_);
        }
        update();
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

// The named line with a place to break after each '/' of the name: a path
// may then run on into the second line (a zero-width space, drawn as
// nothing).
QString StatusField::breakable(const QString& text, qsizetype nameAt, qsizetype nameSize)
{
    QString name = text.mid(nameAt, nameSize);
    for (qsizetype at = name.size() - 1; at >= 0; --at)
        if (name[at] == '/' && at + 1 < name.size())
            name.insert(at + 1, QChar(0x200B));
    return text.left(nameAt) + name + text.mid(nameAt + nameSize);
}

StatusField::Fit StatusField::fitted() const
{
    const QString text = currentMessage();
    const bool isNamed = !named_.isEmpty() && named_ == text;
    const int largest = font().pixelSize() > 0 ? font().pixelSize() : QFontInfo(font()).pixelSize();
    QFont face = font();
    for (const bool twoLines : {false, true}) {
        const QString shown = twoLines && isNamed ? breakable(text, nameAt_, nameSize_) : text;
        for (int pixels = largest; pixels >= kSmallestPixels; --pixels) {
            face.setPixelSize(pixels);
            if (fits(face, shown, twoLines))
                return {face, shown, twoLines};
        }
    }
    // Too long even in two lines of the smallest size: a named line gives up
    // the middle of its name, and no more of it than will do in that size.
    face.setPixelSize(kSmallestPixels);
    if (isNamed) {
        const QString before = text.left(nameAt_);
        const QString name = text.mid(nameAt_, nameSize_);
        const QString after = text.mid(nameAt_ + nameSize_);
        const QFontMetrics metrics(face);
        for (int width = metrics.horizontalAdvance(name); width > 0; width -= metrics.averageCharWidth()) {
            const QString cut = metrics.elidedText(name, Qt::ElideMiddle, width);
            const QString shorter = breakable(before + cut + after, before.size(), cut.size());
            if (fits(face, shorter, true))
                return {face, shorter, true};
        }
    }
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
