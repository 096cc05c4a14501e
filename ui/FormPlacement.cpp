/*
 * Converts design pixels by a widget's logical resolution and centres windows by their outer
 * frame.
 */
#include "ui/FormPlacement.h"

#include <QScreen>
#include <QWidget>

namespace FormPlacement {

int scaled(int pixels, int designDpi, const QWidget* widget)
{
    const int dpi = widget->logicalDpiY();
    // Adding half the divisor makes the truncating division round a positive value: 12 pixels from
    // 120 to 96 dpi give (1152 + 60) / 120 = 10, not 9.
    return (pixels * dpi + designDpi / 2) / designDpi;
}

QRect scaled(const QRect& rect, int designDpi, const QWidget* widget)
{
    return QRect(scaled(rect.x(), designDpi, widget), scaled(rect.y(), designDpi, widget),
                 scaled(rect.width(), designDpi, widget), scaled(rect.height(), designDpi, widget));
}

void centreOnScreen(QWidget* window)
{
    const QScreen* screen = window->screen();
    if (screen == nullptr)
        return;
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}

} // namespace FormPlacement
