/*
 * Paints the window's picture and the program's icons in memory and returns them as images; saving
 * is left to the caller. Both entry points work from back to front: a gradient background, circuit
 * traces where there is room, then the arrows on top. The helpers draw on a painter their caller
 * has set up and leave its pen and brush changed, so each sets its own before drawing. The random
 * generator is passed by reference and advances with every number taken, so the order and count of
 * those calls shape the picture.
 */
#include "Artwork.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRandomGenerator>
#include <cmath>
#include <numbers>

namespace korvane::artwork {
namespace {

const QColor kDeepBlue(7, 20, 52);
const QColor kBoardBlue(12, 42, 98);
const QColor kTraceBlue(36, 92, 170);
const QColor kPadBlue(70, 140, 220);
const QColor kArrowLight(150, 235, 255);
const QColor kArrowDark(20, 160, 230);

// Orthogonal traces with a 45 degree bend and a pad at each end, the way a
// board router draws them. Seeded, so the picture is the same every time.
void DrawCircuit(QPainter& painter, int size, QRandomGenerator& random)
{
    painter.setBrush(Qt::NoBrush);
    for (int i = 0; i < 46; ++i) {
        const QPointF start(random.bounded(size), random.bounded(size));
        const double run = 20 + random.bounded(70);
        const double bend = 8 + random.bounded(30);
        const bool horizontal = random.bounded(2) == 0;
        const int sign = random.bounded(2) == 0 ? 1 : -1;
        QPainterPath trace(start);
        QPointF corner = horizontal ? start + QPointF(run, 0) : start + QPointF(0, run);
        trace.lineTo(corner);
        // Moving equally far on both axes gives the 45 degree bend, and `sign` picks its side. A
        // horizontal trace from (100, 100) with run 40, bend 10 and sign -1 passes (140, 100) and
        // (150, 90) and stops at (170, 90).
        const QPointF end =
            corner + (horizontal ? QPointF(bend, sign * bend) : QPointF(sign * bend, bend));
        trace.lineTo(end);
        trace.lineTo(end + (horizontal ? QPointF(run / 2, 0) : QPointF(0, run / 2)));
        painter.setPen(QPen(kTraceBlue, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(trace);
        painter.setPen(QPen(kPadBlue, 1.4));
        painter.setBrush(kDeepBlue);
        painter.drawEllipse(start, 2.6, 2.6);
        painter.drawEllipse(trace.currentPosition(), 2.6, 2.6);
        // drawPath fills with the current brush too, so the pad's brush must be gone before the
        // next trace.
        painter.setBrush(Qt::NoBrush);
    }
}

// Digits drawn as strokes rather than text, so no font is needed and every
// machine draws the same picture.
void DrawBits(QPainter& painter, int size, QRandomGenerator& random)
{
    for (int i = 0; i < 90; ++i) {
        const QPointF at(random.bounded(size), random.bounded(size));
        const double height = 7 + random.bounded(5);
        QColor colour = kArrowLight;
        colour.setAlpha(40 + random.bounded(90));
        painter.setPen(QPen(colour, 1.3, Qt::SolidLine, Qt::RoundCap));
        painter.setBrush(Qt::NoBrush);
        if (random.bounded(2) == 0) {
            painter.drawEllipse(QRectF(at.x(), at.y(), height * 0.55, height));
        } else {
            // At height 10 the stem stands 3 to the right of `at`, and its flag ends 2.5 further
            // left and 2.5 below the top.
            const double x = at.x() + height * 0.3;
            painter.drawLine(QPointF(x, at.y()), QPointF(x, at.y() + height));
            painter.drawLine(QPointF(x, at.y()),
                             QPointF(x - height * 0.25, at.y() + height * 0.25));
        }
    }
}

// Two arcs chasing each other round a circle, each ending in an arrow head.
void DrawArrows(QPainter& painter, QPointF centre, double radius, double thickness)
{
    // One gradient spans the whole circle and paints both arcs and heads, so the colours match
    // where they join.
    QLinearGradient fill(centre - QPointF(radius, radius), centre + QPointF(radius, radius));
    fill.setColorAt(0, kArrowLight);
    fill.setColorAt(1, kArrowDark);
    const QRectF circle(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    for (const double startDegrees : {20.0, 200.0}) {
        const double spanDegrees = 125;
        painter.setPen(QPen(QBrush(fill), thickness, Qt::SolidLine, Qt::FlatCap));
        painter.setBrush(Qt::NoBrush);
        // drawArc counts in sixteenths of a degree, anticlockwise from three o'clock. The arcs
        // cover 20 to 145 and 200 to 325 degrees, which leaves two gaps of 55 degrees for the
        // heads.
        painter.drawArc(circle, static_cast<int>(startDegrees * 16),
                        static_cast<int>(spanDegrees * 16));

        // The head sits at the arc's end and points along it, anticlockwise.
        const double endAngle = (startDegrees + spanDegrees) * std::numbers::pi / 180;
        // The image's y axis points down, hence the minus before the sine.
        const QPointF tip(centre.x() + radius * std::cos(endAngle),
                          centre.y() - radius * std::sin(endAngle));
        const QPointF along(-std::sin(endAngle), -std::cos(endAngle));
        const QPointF outward(std::cos(endAngle), -std::sin(endAngle));
        const double head = thickness * 1.35;
        QPolygonF arrow;
        // `tip` is the middle of the head's base; the point lies 1.4 * `head` further along.
        arrow << tip + outward * head << tip + along * head * 1.4 << tip - outward * head;
        painter.setPen(Qt::NoPen);
        painter.setBrush(QBrush(fill));
        painter.drawPolygon(arrow);
    }
}

} // namespace

QImage DrawPicture()
{
    constexpr int kSize = 295;
    QImage image(kSize, kSize, QImage::Format_ARGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    QRadialGradient board(QPointF(kSize * 0.45, kSize * 0.4), kSize * 0.75);
    board.setColorAt(0, kBoardBlue);
    board.setColorAt(1, kDeepBlue);
    // A new QImage holds undefined pixels, so this fill must cover all of it.
    painter.fillRect(image.rect(), board);

    QRandomGenerator random(20230117);
    DrawCircuit(painter, kSize, random);
    // Goes on with the generator DrawCircuit used: a change to the numbers taken there also moves
    // the bits.
    DrawBits(painter, kSize, random);

    // A soft glow behind the arrows lifts them off the board.
    QRadialGradient glow(QPointF(kSize / 2.0, kSize / 2.0), kSize * 0.42);
    glow.setColorAt(0, QColor(40, 140, 230, 110));
    glow.setColorAt(1, QColor(40, 140, 230, 0));
    painter.fillRect(image.rect(), glow);
    DrawArrows(painter, QPointF(kSize / 2.0, kSize / 2.0), kSize * 0.29, kSize * 0.075);
    painter.end();
    return image;
}

QImage DrawIcon(int size)
{
    QImage image(size, size, QImage::Format_ARGB32);
    // The corners outside the rounded tile are never painted, so they must be cleared here.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    const QRectF tile = QRectF(image.rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QLinearGradient board(tile.topLeft(), tile.bottomRight());
    board.setColorAt(0, kBoardBlue);
    board.setColorAt(1, kDeepBlue);
    painter.setPen(Qt::NoPen);
    painter.setBrush(board);
    painter.drawRoundedRect(tile, size * 0.18, size * 0.18);
    // Trace lengths and pen widths are fixed in pixels, with runs of at least 20, so smaller tiles
    // go without them.
    if (size >= 48) {
        QRandomGenerator random(17);
        painter.setClipRect(tile.adjusted(size * 0.1, size * 0.1, -size * 0.1, -size * 0.1));
        DrawCircuit(painter, size, random);
        painter.setClipping(false);
    }
    DrawArrows(painter, tile.center(), size * 0.29, size * 0.085);
    painter.end();
    return image;
}

} // namespace korvane::artwork
