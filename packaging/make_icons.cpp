// Writes the program's icon images as PNG files for the desktop's icon theme,
// from the same data the program draws its windows' icons from.

#include "res/resources.h"

#include <QImage>
#include <QString>

#include <cstdio>

namespace {

QImage toImage(const res::IconImage& image)
{
    QImage out(image.size, image.size, QImage::Format_ARGB32);
    for (int y = 0; y < image.size; ++y)
        for (int x = 0; x < image.size; ++x) out.setPixel(x, y, res::iconPixel(image, x, y));
    return out;
}

}  // namespace

// make_icons OUTPUT-DIR: writes OUTPUT-DIR/vendix-<size>.png for each image.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_icons OUTPUT-DIR\n");
        return 2;
    }
    for (const res::IconImage& image : res::findIcon(res::IDR_MAINFRAME)) {
        const QString path = QStringLiteral("%1/vendix-%2.png").arg(QString::fromLocal8Bit(argv[1])).arg(image.size);
        if (!toImage(image).save(path, "PNG")) {
            std::fprintf(stderr, "make_icons: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
