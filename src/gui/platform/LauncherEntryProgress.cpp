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
        update({{QStringLiteral("progress"),
                 *progress.total > 0 ? double(progress.received) / double(*progress.total) : 0.0},
                {QStringLiteral("progress-visible"), true}});
}

void LauncherEntryProgress::showError()
{
    // The entry has no error state; urgency is what docks draw for "look here".
    update({{QStringLiteral("progress-visible"), false}, {QStringLiteral("urgent"), true}});
}

void LauncherEntryProgress::clear()
{
    update({{QStringLiteral("progress"), 0.0},
            {QStringLiteral("progress-visible"), false},
            {QStringLiteral("urgent"), false}});
}

void LauncherEntryProgress::update(const QVariantMap& properties)
{
    if (!bus_.isConnected())
        return;
    QDBusMessage signal = QDBusMessage::createSignal(
        QStringLiteral("/example/valdrenn/Korvane"),
        QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
    signal << QString::fromLatin1(kApplicationUri) << properties;
    // A signal has no answer to wait for; a lost one costs only a stale bar.
    bus_.send(signal);
}

} // namespace korvane
