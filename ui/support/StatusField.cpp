#include "ui/support/StatusField.h"

#include <QPainter>
#include <qdrawutil.h>

StatusField::StatusField(QWidget* parent) : QStatusBar(parent)
{
    setSizeGripEnabled(false);
}

QFont StatusField::fittedFont() const
{
    QFont fitted = font();
    const QString text = currentMessage();
    const int room = width() - 2 * kMargin;
    int pixels = fitted.pixelSize() > 0 ? fitted.pixelSize() : QFontInfo(fitted).pixelSize();
    while (pixels > kSmallestPixels && QFontMetrics(fitted).horizontalAdvance(text) > room) {
        fitted.setPixelSize(--pixels);
    }
    return fitted;
}

void StatusField::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    qDrawShadePanel(&painter, rect(), palette(), true, 1);
    painter.setFont(fittedFont());
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(rect().adjusted(kMargin, 0, -kMargin, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     currentMessage());
}
