// Writes the program's icon as SVG and as a 32 x 32 PNG, both from the shapes
// the program itself draws its window icon from, so that the desktop shows the
// same chip as the windows do.
//
//   eprom-icon OUTPUT-FOLDER    writes eprom-emulator.svg and eprom-emulator.png

#include "ui/support/Pictures.h"

#include <QDir>
#include <QFile>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: eprom-icon OUTPUT-FOLDER\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    QFile svg(folder.filePath(QStringLiteral("eprom-emulator.svg")));
    const QByteArray text = programIconSvg();
    if (!svg.open(QIODevice::WriteOnly) || svg.write(text) != text.size() || !svg.flush()) {
        std::fprintf(stderr, "eprom-icon: cannot write %s\n", qPrintable(svg.fileName()));
        return 1;
    }
    const QString png = folder.filePath(QStringLiteral("eprom-emulator.png"));
    if (!programIconImage().save(png, "PNG")) {
        std::fprintf(stderr, "eprom-icon: cannot write %s\n", qPrintable(png));
        return 1;
    }
    return 0;
}
