#pragma once

#include <QWidget>

namespace korvane {

// The green "Downloading....." panel shown while a download runs. Screen
// readers see it as a status bar announcing its text.
class BusyPanel : public QWidget
{
    Q_OBJECT

public:
    explicit BusyPanel(QWidget* parent = nullptr);

    static QString text() { return QStringLiteral("Downloading....."); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace korvane
