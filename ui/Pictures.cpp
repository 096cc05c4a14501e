/*
 * Makes plain white pixmaps; the program icon is a 32-pixel square.
 */
#include "ui/Pictures.h"

QPixmap logoPicture(QSize size)
{
    QPixmap pixmap(size);
    pixmap.fill(Qt::white);
    return pixmap;
}

QIcon programIcon()
{
    return QIcon(logoPicture(QSize(32, 32)));
}
