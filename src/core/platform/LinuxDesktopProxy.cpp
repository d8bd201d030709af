#include "DesktopProxyAnswer.h"
#include "Platform.h"
#include "BusProbe.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <atomic>

// On Linux the desktop answers for the proxy: the desktop portal's resolver
// reads GNOME's settings or KDE's, runs a configuration script or discovers
// one, in its own processes, so Korvane loads no resolver, no script engine
// and no settings reader of its own.

namespace korvane::platform {
namespace {

// The portal answers from its settings in milliseconds and fetches a script
// within a second or two; a silent script server or a script that never
// returns holds it for 25 s. The download goes on without it well before.
constexpr int kLookupTimeoutMs = 5000;
// A live bus answers a connection in microseconds.
constexpr std::chrono::milliseconds kBusAnswerLimit{1000};

// GNOME and KDE keep proxy settings of their own, which the portal reads;
// GLib's resolver knows GNOME by the same variable. Elsewhere (a console, a
// plain window manager, a service, another desktop) the proxy variables are
// the user's settings, as they always were.
bool InDesktopWithProxySettings()
{
    const QStringList desktops = qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(':');
    return desktops.contains(QStringLiteral("GNOME")) || desktops.contains(QStringLiteral("KDE"));
}

// The address a script is shown. An https address's path and query are the
// site's business, not a script's that the network may have served: as in
// browsers, the script sees only where the connection goes.
QString AddressForScripts(const Url& url)
{
    if (url.scheme == "https")
        return QString::fromStdString(url.scheme + "://" + url.authority() + "/");
    return QString::fromStdString(url.toString());
}

} // namespace

std::optional<std::string> SystemProxyFor(const Url& url)
{
    // A resolver that failed once is not asked again by this process: a
    // script that hangs would otherwise cost every later download the wait.
    static std::atomic<bool> unanswered =
        !InDesktopWithProxySettings() || !SessionBusAnswers(kBusAnswerLimit);
    // nullopt leaves the http_proxy, https_proxy and no_proxy variables to
    // libcurl: where the desktop has no answer, they still apply. Its
    // "direct" is an answer.
    if (unanswered)
        return std::nullopt;
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusMessage lookup = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"),
        QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.ProxyResolver"), QStringLiteral("Lookup"));
    lookup << AddressForScripts(url);
    const QDBusMessage reply = bus.isConnected() ? bus.call(lookup, QDBus::Block, kLookupTimeoutMs)
                                                 : QDBusMessage::createError(bus.lastError());
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1 ||
        reply.arguments().constFirst().metaType() != QMetaType::fromType<QStringList>()) {
        unanswered = true;
        return std::nullopt;
    }
    std::vector<std::string> uris;
    for (const QString& uri : reply.arguments().constFirst().toStringList())
        uris.push_back(uri.toStdString());
    return ProxyFromAnswer(uris);
}

} // namespace korvane::platform
