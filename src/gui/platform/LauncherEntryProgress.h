#pragma once

#include "TaskbarProgress.h"

#include <QDBusConnection>
#include <QVariantMap>

namespace korvane {

// Progress on the launcher entry that docks and task managers (KDE Plasma,
// the Ubuntu dock and others) draw for the installed desktop entry: the
// Update signal of com.canonical.Unity.LauncherEntry on the session bus.
// The entry has no state between "a fraction" and "nothing", so a download
// of unknown length shows nothing, and an error marks the entry urgent
// while its box is open. Without a bus nothing is sent, and nothing waits
// for one.
class LauncherEntryProgress : public TaskbarProgress
{
public:
    explicit LauncherEntryProgress(const QDBusConnection& bus);

    void showProgress(const TransferProgress& progress) override;
    void showError() override;
    void clear() override;

private:
    void update(const QVariantMap& properties);

    QDBusConnection bus_;
};

} // namespace korvane
