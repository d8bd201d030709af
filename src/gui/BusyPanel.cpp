#include "BusyPanel.h"

#include <QAccessibleWidget>
#include <QPainter>
#include <algorithm>

namespace korvane {
namespace {

const QColor kPanelGreen(0, 128, 0);
constexpr qint64 kAnnounceIntervalMs = 1000;

// The panel as a read-only progress bar. It always offers a value, as
// assistive technology learns once what an object offers; the value is
// empty while the download's length is unknown.
class AccessibleBusyPanel : public QAccessibleWidget, public QAccessibleValueInterface
{
public:
    explicit AccessibleBusyPanel(BusyPanel* panel)
        : QAccessibleWidget(panel, QAccessible::ProgressBar, BusyPanel::text())
    {
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QVariant currentValue() const override
    {
        const auto percent = panel()->percent();
        return percent ? QVariant(*percent) : QVariant();
    }
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override { return 100; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }

private:
    BusyPanel* panel() const { return static_cast<BusyPanel*>(widget()); }
};

QAccessibleInterface* AccessibleBusyPanelFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("korvane::BusyPanel") && object->isWidgetType())
        return new AccessibleBusyPanel(static_cast<BusyPanel*>(object));
    return nullptr;
}

} // namespace

BusyPanel::BusyPanel(QWidget* parent) : QWidget(parent)
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(AccessibleBusyPanelFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);

    QFont bold = font();
    bold.setBold(true);
    bold.setPixelSize(12);
    setFont(bold);
    setAccessibleName(text());
}

void BusyPanel::setProgress(const TransferProgress& progress)
{
    percent_.reset();
    if (progress.total)
        percent_ =
            *progress.total > 0
                ? static_cast<int>(std::min<std::uint64_t>(progress.received, *progress.total) *
                                   100 / *progress.total)
                : 0;
    // A screen reader speaks each change it hears of: no more than one a
    // second, and none while nothing changes.
    if (percent_ == announced_ ||
        (lastAnnounced_.isValid() && !lastAnnounced_.hasExpired(kAnnounceIntervalMs)))
        return;
    announced_ = percent_;
    lastAnnounced_.start();
    const QVariant value = percent_ ? QVariant(*percent_) : QVariant();
    if (observer_)
        observer_(value);
    QAccessibleValueChangeEvent event(this, value);
    QAccessible::updateAccessibility(&event);
}

void BusyPanel::observeAnnouncementsForTesting(std::function<void(const QVariant& value)> observer)
{
    observer_ = std::move(observer);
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
