/*
 * Asks Qt for the system's proxies for an address and answers with the first entry of a kind it
 * can express; on Linux it asks nothing.
 */
#include "SystemProxy.h"

#include <QtGlobal>

#ifndef Q_OS_LINUX
#include <QNetworkProxyFactory>
#include <QNetworkProxyQuery>
#include <QUrl>
#endif

namespace korvane {

std::optional<std::string> SystemProxyFor([[maybe_unused]] const std::string& address)
{
#ifdef Q_OS_LINUX
    return std::nullopt;
#else
    const QUrl url(QString::fromStdString(address));
    const QList<QNetworkProxy> proxies =
        QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(url));
    for (const QNetworkProxy& proxy : proxies) {
        const std::string hostAndPort =
            proxy.hostName().toStdString() + ':' + std::to_string(proxy.port());
        switch (proxy.type()) {
        case QNetworkProxy::NoProxy:
            return std::string();
        case QNetworkProxy::HttpProxy:
            return "http://" + hostAndPort;
        case QNetworkProxy::Socks5Proxy:
            // With "socks5h", libcurl leaves resolving the host name to the proxy.
            return "socks5h://" + hostAndPort;
        default:
            // Other kinds are passed over; if no entry fits, the answer is a direct connection.
            break;
        }
    }
    return std::string();
#endif
}

} // namespace korvane
