#include "ui/support/Pictures.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <vector>

namespace {

// The sixteen colours of the standard VGA palette: the icon uses nothing else.
enum Vga : QRgb {
    Black = 0xFF000000,
    Navy = 0xFF000080,
    Teal = 0xFF008080,
    Olive = 0xFF808000,
    Grey = 0xFF808080,
    Silver = 0xFFC0C0C0,
    Yellow = 0xFFFFFF00,
    Aqua = 0xFF00FFFF,
    White = 0xFFFFFFFF,
};

const QList<QRgb> kVgaPalette{0xFF000000, 0xFF800000, 0xFF008000, 0xFF808000, 0xFF000080, 0xFF800080,
                              0xFF008080, 0xFFC0C0C0, 0xFF808080, 0xFFFF0000, 0xFF00FF00, 0xFFFFFF00,
                              0xFF0000FF, 0xFFFF00FF, 0xFF00FFFF, 0xFFFFFFFF};

constexpr int kIconSide = 32;

// One filled shape of the icon, in pixels of the 32 x 32 grid. An outline is
// one pixel wide and lies inside the shape's area.
struct Shape {
    enum Kind { Box, Disc } kind;
    QRect area;
    QRgb fill;
    QRgb outline = 0; // 0: none
};

// The EPROM chip seen from above: a ceramic DIP body with legs down both
// sides (seven a side stand for fourteen), the index notch at the top, and the
// round quartz window through which ultraviolet light erases the gold die.
std::vector<Shape> chipShapes()
{
    std::vector<Shape> shapes;
    for (int leg = 0; leg < 7; ++leg) {
        shapes.push_back({Shape::Box, QRect(3, 4 + 4 * leg, 6, 2), Silver});
        shapes.push_back({Shape::Box, QRect(23, 4 + 4 * leg, 6, 2), Silver});
    }
    shapes.push_back({Shape::Box, QRect(7, 1, 18, 30), Grey, Black});
    shapes.push_back({Shape::Disc, QRect(13, -2, 6, 6), Black});
    shapes.push_back({Shape::Disc, QRect(9, 7, 14, 14), Silver, Black});
    shapes.push_back({Shape::Disc, QRect(11, 9, 10, 10), Teal});
    shapes.push_back({Shape::Box, QRect(13, 11, 6, 6), Yellow, Olive});
    shapes.push_back({Shape::Box, QRect(12, 10, 2, 1), Aqua});
    shapes.push_back({Shape::Box, QRect(10, 24, 12, 1), Silver});
    shapes.push_back({Shape::Box, QRect(10, 27, 8, 1), Silver});
    return shapes;
}

// Draws the shapes on the 32 x 32 grid; the caller's transform scales them.
// Without antialiasing the shapes land on whole pixels, as in the SVG below.
void paintChip(QPainter& painter)
{
    painter.save();
    painter.setClipRect(QRect(0, 0, kIconSide, kIconSide), Qt::IntersectClip);
    for (const Shape& shape : chipShapes()) {
        const QRectF inner = QRectF(shape.area).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setBrush(QColor::fromRgb(shape.fill));
        painter.setPen(shape.outline ? QPen(QColor::fromRgb(shape.outline), 1.0) : QPen(Qt::NoPen));
        if (shape.kind == Shape::Box) {
            if (shape.outline)
                painter.drawRect(inner);
            else
                painter.fillRect(shape.area, QColor::fromRgb(shape.fill));
        } else {
            painter.drawEllipse(shape.outline ? inner : QRectF(shape.area));
        }
    }
    painter.restore();
}

QString svgColour(QRgb rgb)
{
    return QColor::fromRgb(rgb).name();
}

// The largest font of the given family list whose text fits the box.
QFont fittedFont(const QString& text, QSizeF box, bool bold)
{
    QFont font;
    font.setFamilies({"Arial", "Helvetica", "Nimbus Sans", "Liberation Sans", "DejaVu Sans"});
    font.setBold(bold);
    for (int px = static_cast<int>(box.height()); px > 4; --px) {
        font.setPixelSize(px);
        const QFontMetricsF metrics(font);
        if (metrics.horizontalAdvance(text) <= box.width() && metrics.capHeight() <= box.height() * 0.8)
            break;
    }
    return font;
}

void drawFitted(QPainter& painter, const QString& text, const QRectF& box, bool bold, QColor colour)
{
    painter.setFont(fittedFont(text, box.size(), bold));
    painter.setPen(colour);
    painter.drawText(box, Qt::AlignCenter, text);
}

// The maker's logo: a navy plate with the chip and the letters QM, and the
// product line beneath when the plate is tall enough to keep it readable; on a
// wide, low plate the product line goes under QM instead.
void paintLogo(QPainter& painter, QSize size)
{
    const QRectF plate = QRectF(QPointF(0, 0), QSizeF(size)).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QColor::fromRgb(Black));
    painter.setBrush(QColor::fromRgb(Navy));
    painter.drawRoundedRect(plate, 4, 4);

    const qreal pad = 3;
    const QRectF inside = plate.adjusted(pad, pad, -pad, -pad);
    const QString product = QStringLiteral("EPROM EMULATOR");
    const bool wide = size.width() >= 5 * size.height() / 2;
    const bool subtitle =
        wide || fittedFont(product, QSizeF(inside.width(), inside.height() * 0.3), true).pixelSize() >= 7;

    QRectF top = inside;
    QRectF bottom;
    if (subtitle && !wide) {
        top.setHeight(inside.height() * 0.68);
        bottom = QRectF(inside.left(), top.bottom(), inside.width(), inside.bottom() - top.bottom());
    }

    // The chip takes at most two fifths of the width, so that QM stays large.
    const qreal chipSide = std::min(top.height(), top.width() * 0.4);
    painter.save();
    painter.translate(top.left(), top.top() + (top.height() - chipSide) / 2);
    painter.scale(chipSide / kIconSide, chipSide / kIconSide);
    paintChip(painter);
    painter.restore();

    QRectF letters(top.left() + chipSide + pad, top.top(), top.right() - top.left() - chipSide - pad, top.height());
    if (wide) {
        bottom =
            QRectF(letters.left(), letters.top() + letters.height() * 0.62, letters.width(), letters.height() * 0.38);
        letters.setHeight(letters.height() * 0.62);
    }
    drawFitted(painter, QStringLiteral("QM"), letters, true, QColor::fromRgb(Yellow));
    if (subtitle)
        drawFitted(painter, product, bottom, true, QColor::fromRgb(White));
}

} // namespace

QPixmap logoPicture(QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    paintLogo(painter, size);
    painter.end();
    return QPixmap::fromImage(image);
}

QImage programIconImage()
{
    QImage image(kIconSide, kIconSide, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintChip(painter);
    painter.end();
    QList<QRgb> table = kVgaPalette;
    table.append(qRgba(0, 0, 0, 0));
    return image.convertToFormat(QImage::Format_Indexed8, table, Qt::ThresholdDither | Qt::AvoidDither);
}

QIcon programIcon()
{
    return QIcon(QPixmap::fromImage(programIconImage()));
}

QByteArray programIconSvg()
{
    QString svg =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%1\" viewBox=\"0 0 %1 %1\">\n"
                       "<title>EPROM chip with its quartz erasing window</title>\n")
            .arg(kIconSide);
    for (const Shape& shape : chipShapes()) {
        const QRectF box = shape.outline ? QRectF(shape.area).adjusted(0.5, 0.5, -0.5, -0.5) : QRectF(shape.area);
        const QString paint =
            QStringLiteral("fill=\"%1\"").arg(svgColour(shape.fill)) +
            (shape.outline ? QStringLiteral(" stroke=\"%1\" stroke-width=\"1\"").arg(svgColour(shape.outline))
                           : QString());
        if (shape.kind == Shape::Box)
            svg += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" %5/>\n")
                       .arg(box.x())
                       .arg(box.y())
                       .arg(box.width())
                       .arg(box.height())
                       .arg(paint);
        else
            svg += QStringLiteral("<ellipse cx=\"%1\" cy=\"%2\" rx=\"%3\" ry=\"%4\" %5/>\n")
                       .arg(box.center().x())
                       .arg(box.center().y())
                       .arg(box.width() / 2)
                       .arg(box.height() / 2)
                       .arg(paint);
    }
    svg += QStringLiteral("</svg>\n");
    return svg.toUtf8();
}
