#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>

// The program's pictures, each drawn from a small description in code.
QPixmap logoPicture(QSize size);
QIcon programIcon();
