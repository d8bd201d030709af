#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>

namespace korvane::artwork {

// One image of a Windows icon file.
struct IconImage
{
    QImage image;     // square, ARGB32
    int bitsPerPixel; // 8 (palette, 1-bit mask) or 32 (alpha)
};

// A Windows .ico holding the images in the given order. 8- and 32-bit images
// up to 64 pixels are stored as bitmaps, 256 pixels as PNG, as Windows
// Vista and later read them.
QByteArray WriteIconFile(const QList<IconImage>& images);

} // namespace korvane::artwork
