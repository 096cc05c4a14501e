#pragma once

#include <QByteArray>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QSize>

// The program's pictures, each drawn from a small description in code, so
// that no picture is a blob without a source.

// The maker's logo laid out for the given size: 163 x 44 in the main window,
// 61 x 40 in the setup dialog, 115 x 73 in the About box.
QPixmap logoPicture(QSize size);

// The EPROM chip with its round quartz erasing window: the window icon of
// every window and the icon the desktop shows for the program.
QIcon programIcon();

// The same icon as a 32 x 32 image in the 16 colours of the standard VGA
// palette (plus transparency), and as SVG text written from the same shapes.
QImage programIconImage();
QByteArray programIconSvg();
