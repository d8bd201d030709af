/*
 * Builds a Windows icon file in memory: a 6-byte header, a 16-byte directory entry for each image,
 * then the image data in the same order. Every image is encoded before the directory is written,
 * because each entry states its data's size and offset. Images 256 pixels wide or more become PNG,
 * and narrower ones an uncompressed bitmap followed by a 1-bit mask. Numbers go out low byte first
 * on any machine.
 */
#include "IconFile.h"

#include <QBuffer>
#include <QtEndian>
#include <stdexcept>

namespace korvane::artwork {
namespace {

void Put16(QByteArray& out, quint16 value)
{
    const quint16 little = qToLittleEndian(value);
    out.append(reinterpret_cast<const char*>(&little), 2);
}

void Put32(QByteArray& out, quint32 value)
{
    const quint32 little = qToLittleEndian(value);
    out.append(reinterpret_cast<const char*>(&little), 4);
}

int RowBytes(int width, int bitsPerPixel)
{
    // Rounds a row up to whole 4-byte units, as bitmap rows require. A 1-bit row 48 pixels wide
    // gives (48 + 31) / 32 = 2 units, so 8 bytes.
    return ((width * bitsPerPixel + 31) / 32) * 4;
}

// The AND mask: one bit per pixel, set where the icon is transparent.
void PutMask(QByteArray& out, const QImage& image)
{
    const int rowBytes = RowBytes(image.width(), 1);
    // Bitmap rows are stored bottom first, here and in the colour data, so mask and colours line
    // up.
    for (int y = image.height() - 1; y >= 0; --y) {
        QByteArray row(rowBytes, '\0');
        for (int x = 0; x < image.width(); ++x) {
            // The mask has no half tones: alpha 127 counts as transparent, 128 as opaque. The
            // leftmost pixel is the highest bit, so x = 10 sets 0x20 in byte 1.
            if (qAlpha(image.pixel(x, y)) < 128)
                row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
        }
        out += row;
    }
}

QByteArray Bitmap(const QImage& source, int bitsPerPixel)
{
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    QByteArray out;
    Put32(out, 40); // header size
    Put32(out, image.width());
    // The doubled height covers both parts: a 16 x 16 icon states 32.
    Put32(out, image.height() * 2); // colour rows and mask rows
    Put16(out, 1);                  // planes
    Put16(out, bitsPerPixel);
    Put32(out, 0); // uncompressed
    Put32(out, 0); // image size, may be 0
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, bitsPerPixel == 8 ? 256 : 0); // colours used
    Put32(out, 0);

    if (bitsPerPixel == 8) {
        // Transparent pixels are masked out; their colour does not matter.
        const QImage opaque = image.convertToFormat(QImage::Format_RGB32);
        const QImage indexed = opaque.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
        const QList<QRgb> table = indexed.colorTable();
        // The header promises 256 colours, so a shorter table is filled up with black; otherwise
        // the pixel rows would start too early.
        for (int i = 0; i < 256; ++i) {
            const QRgb colour = i < table.size() ? table[i] : 0;
            out += static_cast<char>(qBlue(colour));
            out += static_cast<char>(qGreen(colour));
            out += static_cast<char>(qRed(colour));
            out += '\0';
        }
        const int rowBytes = RowBytes(image.width(), 8);
        for (int y = image.height() - 1; y >= 0; --y) {
            QByteArray row(rowBytes, '\0');
            for (int x = 0; x < image.width(); ++x)
                row[x] = static_cast<char>(indexed.pixelIndex(x, y));
            out += row;
        }
    } else {
        // Four bytes a pixel always end on a 4-byte boundary, so these rows need no padding.
        for (int y = image.height() - 1; y >= 0; --y) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb pixel = image.pixel(x, y);
                out += static_cast<char>(qBlue(pixel));
                out += static_cast<char>(qGreen(pixel));
                out += static_cast<char>(qRed(pixel));
                out += static_cast<char>(qAlpha(pixel));
            }
        }
    }
    PutMask(out, image);
    return out;
}

QByteArray Png(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
        throw std::runtime_error("cannot encode PNG");
    return bytes;
}

} // namespace

QByteArray WriteIconFile(const QList<IconImage>& images)
{
    QList<QByteArray> data;
    for (const IconImage& entry : images)
        data.append(entry.image.width() >= 256 ? Png(entry.image)
                                               : Bitmap(entry.image, entry.bitsPerPixel));

    QByteArray out;
    Put16(out, 0);
    Put16(out, 1); // icon
    Put16(out, static_cast<quint16>(images.size()));
    // With 11 images the data starts at 6 + 16 * 11 = 182. If the first takes 1384 bytes, the
    // second starts at 1566.
    quint32 offset = 6 + 16 * static_cast<quint32>(images.size());
    for (qsizetype i = 0; i < images.size(); ++i) {
        const int size = images[i].image.width();
        // Width and height have one byte each, so 256 is written as 0. The width serves for both,
        // which relies on square images.
        out += static_cast<char>(size >= 256 ? 0 : size);
        out += static_cast<char>(size >= 256 ? 0 : size);
        out += '\0'; // colour count: 0 for 8 bits and more
        out += '\0';
        Put16(out, 1);
        Put16(out, static_cast<quint16>(images[i].bitsPerPixel));
        Put32(out, static_cast<quint32>(data[i].size()));
        Put32(out, offset);
        offset += static_cast<quint32>(data[i].size());
    }
    for (const QByteArray& bytes : data)
        out += bytes;
    return out;
}

} // namespace korvane::artwork
