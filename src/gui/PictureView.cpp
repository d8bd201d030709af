#include "PictureView.h"

#include <QPainter>

namespace korvane {

PictureView::PictureView(const QPixmap& picture, QWidget* parent)
    : QWidget(parent), picture_(picture)
{
}

void PictureView::paintEvent(QPaintEvent*)
{
    // Telling the pixmap the device's ratio makes the painter place its
    // pixels one to one.
    const qreal ratio = devicePixelRatioF();
    if (picture_.devicePixelRatio() != ratio)
        picture_.setDevicePixelRatio(ratio);
    QPainter painter(this);
    painter.drawPixmap(0, 0, picture_);
}

} // namespace korvane
