#include "LauncherEntryProgress.h"

#include <QDBusMessage>
#include <QVariantMap>

namespace korvane {
namespace {

// The installed desktop entry's id: the dock finds its icon by it.
constexpr char kApplicationUri[] = "application://example.valdrenn.Korvane.desktop";

} // namespace

std::unique_ptr<TaskbarProgress> TaskbarProgress::forWindow(QWidget*)
{
    return std::make_unique<LauncherEntryProgress>(QDBusConnection::sessionBus());
}

LauncherEntryProgress::LauncherEntryProgress(const QDBusConnection& bus) : bus_(bus) {}

void LauncherEntryProgress::showProgress(const TransferProgress& progress)
{
    if (progress.total)
        update(*progress.total > 0 ? double(progress.received) / double(*progress.total) : 0.0,
               true);
}

void LauncherEntryProgress::showError()
{
    clear();
}

void LauncherEntryProgress::clear()
{
    update(0.0, false);
}

void LauncherEntryProgress::update(double fraction, bool visible)
{
    if (!bus_.isConnected())
        return;
    QDBusMessage signal = QDBusMessage::createSignal(
        QStringLiteral("/example/valdrenn/Korvane"),
        QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
    signal << QString::fromLatin1(kApplicationUri)
           << QVariantMap{{QStringLiteral("progress"), fraction},
                          {QStringLiteral("progress-visible"), visible}};
    // A signal has no answer to wait for; a lost one costs only a stale bar.
    bus_.send(signal);
}

} // namespace korvane
