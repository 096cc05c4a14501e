#pragma once

#include <QRect>

class QWidget;

// The About box and the help window are laid out in pixels at a design
// resolution (120 and 96 pixels per inch) and follow the screen's logical
// resolution, the way forms scale with the system's font size.
namespace FormPlacement {

// pixels * screen dpi / design dpi, rounded to the nearest pixel.
int scaled(int pixels, int designDpi, const QWidget* widget);
QRect scaled(const QRect& rect, int designDpi, const QWidget* widget);

// Puts the window's outer frame in the middle of its screen's free area.
void centreOnScreen(QWidget* window);

} // namespace FormPlacement
