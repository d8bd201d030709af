#include "ProcessSetting.h"

#include "ProcessWait.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QtEndian>

namespace korvane::test {
namespace {

#ifdef Q_OS_WIN
const QString kInternetSettings =
    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
const QString kConnections = kInternetSettings + "\\Connections";
const QString kShellFolders =
    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

bool Reg(const QStringList& arguments)
{
    QProcess reg;
    reg.start("reg", arguments);
    // The exit code means something only after a normal exit, so both are checked. A reg that does
    // not start, or is still running after 30 seconds, counts as a failure too.
    return WaitForProcessEnd(reg, 30000) && reg.exitStatus() == QProcess::NormalExit &&
           reg.exitCode() == 0;
}

// The DefaultConnectionSettings blob that Internet Options saves for the
// local network: a version, a count of saves and the PROXY_TYPE_* flags, then
// the proxy server, its bypass list and the configuration script's address,
// each an 8-bit string after its length, and room for discovery's own notes.
// The "direct" flag is always on, as the dialog keeps it.
QByteArray ConnectionSettings(const QString& proxy, const QString& bypass, const QString& script)
{
    constexpr quint32 kDirect = 0x1, kProxy = 0x2, kAutoProxyUrl = 0x4;
    const quint32 flags =
        kDirect | (proxy.isEmpty() ? 0 : kProxy) | (script.isEmpty() ? 0 : kAutoProxyUrl);
    QByteArray blob;
    const auto dword = [&blob](quint32 value) {
        const quint32 little = qToLittleEndian(value);
        blob.append(reinterpret_cast<const char*>(&little), sizeof(little));
    };
    const auto text = [&blob, &dword](const QString& value) {
        const QByteArray bytes = value.toLatin1();
        dword(quint32(bytes.size()));
        blob.append(bytes);
    };
    dword(0x46);
    dword(1);
    dword(flags);
    text(proxy);
    text(bypass);
    text(script);
    blob.append(32, '\0');
    return blob;
}

// A registry value's data as `reg query` prints it, or "" if it has none.
QString RegValue(const QString& key, const QString& name)
{
    QProcess query;
    query.start("reg", {"query", key, "/v", name});
    if (!WaitForProcessEnd(query, 30000) || query.exitCode() != 0)
        return {};
    // Finds the line that holds the name, a REG_ type and the data, and captures everything after
    // the type, so data with blanks in it stays whole. The name goes into the pattern unescaped
    // and must hold no special characters.
    const QRegularExpression line("^\\s+" + name + "\\s+REG_\\w+\\s+(.*)$",
                                  QRegularExpression::MultilineOption);
    return line.match(QString::fromLocal8Bit(query.readAllStandardOutput())).captured(1).trimmed();
}
#else
// The environment `process` will start with, as set so far.
QProcessEnvironment EnvironmentOf(const QProcess& process)
{
    const QProcessEnvironment environment = process.processEnvironment();
    // QProcess takes an empty environment to mean that the child inherits the parent's. Adding one
    // variable to the empty one would start the child with that variable alone, so the system's is
    // copied first.
    return environment.isEmpty() ? QProcessEnvironment::systemEnvironment() : environment;
}
#endif

} // namespace

SystemProxySetting::SystemProxySetting(QProcess& process, quint16 proxyPort,
                                       const QStringList& bypass)
    : SystemProxySetting(process, QString(), proxyPort, bypass)
{
}

SystemProxySetting::SystemProxySetting(QProcess& process, const QString& scriptUrl,
                                       quint16 proxyPort, const QStringList& bypass)
{
    const QString proxy = proxyPort ? "127.0.0.1:" + QString::number(proxyPort) : QString();
#ifdef Q_OS_WIN
    Q_UNUSED(process);
    // Both places, as the dialog writes them: the values that older programs
    // read, and the connection's blob, which is all that Wine's WinHTTP reads.
    set_ = Reg({"add", kInternetSettings, "/v", "ProxyEnable", "/t", "REG_DWORD", "/d",
                proxy.isEmpty() ? "0" : "1", "/f"}) &&
           Reg({"add", kConnections, "/v", "DefaultConnectionSettings", "/t", "REG_BINARY", "/d",
                QString::fromLatin1(ConnectionSettings(proxy, bypass.join(';'), scriptUrl).toHex()),
                "/f"});
    if (set_ && !proxy.isEmpty())
        set_ = Reg({"add", kInternetSettings, "/v", "ProxyServer", "/t", "REG_SZ", "/d", proxy,
                    "/f"}) &&
               Reg({"add", kInternetSettings, "/v", "ProxyOverride", "/t", "REG_SZ", "/d",
                    bypass.join(';'), "/f"});
    if (set_ && !scriptUrl.isEmpty())
        set_ = Reg({"add", kInternetSettings, "/v", "AutoConfigURL", "/t", "REG_SZ", "/d",
                    scriptUrl, "/f"});
#else
    if (!scriptUrl.isEmpty())
        return;
    QProcessEnvironment environment = EnvironmentOf(process);
    if (!proxy.isEmpty())
        environment.insert("http_proxy", "http://" + proxy);
    environment.insert("no_proxy", bypass.join(','));
    process.setProcessEnvironment(environment);
    set_ = true;
#endif
}

SystemProxySetting::~SystemProxySetting()
{
#ifdef Q_OS_WIN
    for (const char* value : {"ProxyEnable", "ProxyServer", "ProxyOverride", "AutoConfigURL"})
        Reg({"delete", kInternetSettings, "/v", value, "/f"});
    Reg({"delete", kConnections, "/v", "DefaultConnectionSettings", "/f"});
#endif
}

MovedDesktop::MovedDesktop(QProcess& process, const QString& folder)
{
#ifdef Q_OS_WIN
    Q_UNUSED(process);
    // Read before it is changed, to be put back; where it cannot be read,
    // the desktop is moved all the same, and put back by removing the value,
    // which has the system fall back to its default.
    earlier_ = RegValue(kShellFolders, "Desktop");
    set_ = Reg({"add", kShellFolders, "/v", "Desktop", "/t", "REG_EXPAND_SZ", "/d",
                QDir::toNativeSeparators(folder), "/f"});
#else
    const QString home = QDir(folder).absoluteFilePath("..");
    QFile userDirs(home + "/.config/user-dirs.dirs");
    set_ = QDir().mkpath(home + "/.config") && userDirs.open(QIODevice::WriteOnly) &&
           userDirs.write("XDG_DESKTOP_DIR=\"" + QDir(folder).absolutePath().toUtf8() + "\"\n") > 0;
    QProcessEnvironment environment = EnvironmentOf(process);
    environment.insert("HOME", QDir::cleanPath(home));
    // XDG_CONFIG_HOME takes precedence over .config in the home, so an inherited one would hide
    // the file written above.
    environment.remove("XDG_CONFIG_HOME");
    process.setProcessEnvironment(environment);
#endif
}

MovedDesktop::~MovedDesktop()
{
#ifdef Q_OS_WIN
    // If the value was never written, there is nothing to undo and the registry is left alone.
    if (set_ && !earlier_.isEmpty())
        Reg({"add", kShellFolders, "/v", "Desktop", "/t", "REG_EXPAND_SZ", "/d", earlier_, "/f"});
    else if (set_)
        Reg({"delete", kShellFolders, "/v", "Desktop", "/f"});
#endif
}

} // namespace korvane::test
