#include "BusyPanel.h"

#include <QAccessibleWidget>
#include <QPainter>

namespace korvane {
namespace {

const QColor kPanelGreen(0, 128, 0);

QAccessibleInterface* AccessibleBusyPanel(const QString& className, QObject* object)
{
    if (className == QLatin1String("korvane::BusyPanel") && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::StatusBar,
                                     BusyPanel::text());
    return nullptr;
}

} // namespace

BusyPanel::BusyPanel(QWidget* parent) : QWidget(parent)
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(AccessibleBusyPanel);
        return true;
    }();
    Q_UNUSED(factoryInstalled);

    QFont bold = font();
    bold.setBold(true);
    bold.setPixelSize(12);
    setFont(bold);
    setAccessibleName(text());
}

void BusyPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect area = rect();
    painter.fillRect(area, kPanelGreen);

    // A one-pixel raised bevel: light above and to the left, shadow below
    // and to the right.
    painter.setPen(palette().color(QPalette::Light));
    painter.drawLine(area.topLeft(), area.topRight());
    painter.drawLine(area.topLeft(), area.bottomLeft());
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawLine(area.bottomLeft(), area.bottomRight());
    painter.drawLine(area.topRight(), area.bottomRight());

    painter.setPen(Qt::white);
    painter.drawText(area, Qt::AlignCenter | Qt::TextSingleLine, text());
}

} // namespace korvane
