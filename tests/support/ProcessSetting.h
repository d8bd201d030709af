#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

namespace korvane::test {

// The user's system proxy, set the way the platform keeps it, for the
// processes started while it lives: the per-user Internet settings in the
// registry on Windows (a Wine prefix's own under Wine), as the Internet
// Options dialog saves them, the proxy variables of `process` on Linux.
class SystemProxySetting
{
public:
    // The fixed proxy 127.0.0.1:proxyPort, with the hosts it is not used for.
    SystemProxySetting(QProcess& process, quint16 proxyPort, const QStringList& bypass = {});
    // The configuration script at `scriptUrl`, and beside it the fixed proxy
    // where proxyPort is not 0. Windows only: proxy variables cannot name a
    // script, so on Linux nothing is set.
    SystemProxySetting(QProcess& process, const QString& scriptUrl, quint16 proxyPort,
                       const QStringList& bypass = {});
    ~SystemProxySetting();

    SystemProxySetting(const SystemProxySetting&) = delete;
    SystemProxySetting& operator=(const SystemProxySetting&) = delete;

    bool isSet() const { return set_; }

private:
    bool set_ = false;
};

// The user's desktop moved to `folder`, the way the user moves it: the
// "User Shell Folders" value on Windows, XDG_DESKTOP_DIR in user-dirs.dirs
// on Linux, in a home of `folder`'s parent that `process` is given.
class MovedDesktop
{
public:
    MovedDesktop(QProcess& process, const QString& folder);
    ~MovedDesktop();

    MovedDesktop(const MovedDesktop&) = delete;
    MovedDesktop& operator=(const MovedDesktop&) = delete;

    bool isSet() const { return set_; }

private:
    bool set_ = false;
    QString earlier_; // Windows: the value it replaced, where it could be read
};

} // namespace korvane::test
