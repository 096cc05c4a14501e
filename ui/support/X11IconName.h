#pragma once

class QString;
class QWidget;

// Gives a shown window the ICCCM icon name (WM_ICON_NAME) as well, which
// older window managers and task bars read instead of _NET_WM_ICON_NAME, the
// only one QWidget::setWindowIconText sets. Does nothing on other platforms
// or before the window has a native window.
void setX11IconName(QWidget& window, const QString& name);
