#pragma once

#include "TransferProgress.h"

#include <QElapsedTimer>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <optional>

namespace korvane {

// The green "Downloading....." panel shown while a download runs. It draws
// only its text; to assistive technology it is a progress bar of that name
// whose value, 0 to 100, says how far the download has got, and which has
// no value while the package's length is unknown. Screen readers then
// announce it in their own rhythm, as for any progress bar.
class BusyPanel : public QWidget
{
    Q_OBJECT

public:
    explicit BusyPanel(QWidget* parent = nullptr);

    static QString text() { return QStringLiteral("Downloading....."); }

    // How far the download has got; no total, no value.
    void setProgress(const TransferProgress& progress);
    // The percentage assistive technology reads, if there is one.
    std::optional<int> percent() const { return percent_; }
    // Tests see each value change announced to assistive technology, which
    // reaches nobody where no screen reader listens.
    void observeAnnouncementsForTesting(std::function<void(const QVariant& value)> observer);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<int> percent_;
    // When a change of value was last announced: at most once a second.
    QElapsedTimer lastAnnounced_;
    std::optional<int> announced_;
    std::function<void(const QVariant&)> observer_;
};

} // namespace korvane
