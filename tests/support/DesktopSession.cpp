/*
 * Runs a private D-Bus session bus out of its own folder, so that desktop settings can be set up
 * without touching the user's. The constructor makes the folders, copies in the service files,
 * builds a cleaned environment and starts the bus; at the first step that fails it stores a reason
 * in failure_ and returns. The environment it builds is what gsettings() runs under and where
 * writeConfig() finds its folder, so both depend on the constructor having got through.
 */
#include "DesktopSession.h"

#include "ProcessWait.h"

#include <QDir>
#include <QFile>

namespace korvane::test {
namespace {

// The services a desktop session starts on demand, by their bus names.
QStringList ServiceNames(DesktopSession::Services services)
{
    // Named for either kind of session: with GSETTINGS_BACKEND set to dconf, writes to the
    // settings go through this service.
    QStringList names{"ca.desrt.dconf"};
    if (services == DesktopSession::Services::Desktop)
        names << "org.freedesktop.portal.Desktop"
              << "org.gtk.GLib.PACRunner"
              << "org.freedesktop.impl.portal.PermissionStore";
    return names;
}

// A session bus that activates only the given services: none of the
// machine's others (the document portal's FUSE mount, accessibility) start
// for a test.
QByteArray BusConfiguration(const QString& socket, const QString& serviceFolder)
{
    // The policy has to allow owning names and sending, as the bus refuses what no rule allows.
    // Both paths go into the XML unescaped, so they must hold no markup characters.
    return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" +
           socket.toUtf8() + R"(</listen>
  <servicedir>)" +
           serviceFolder.toUtf8() + R"(</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
}

} // namespace

DesktopSession::DesktopSession(const QStringList& desktop, Services services)
{
    const QString home = folder_.filePath("home");
    const QString runtime = folder_.filePath("run");
    const QString serviceFolder = folder_.filePath("services");
    // The runtime folder must be open to its owner alone, as the XDG specification demands of
    // XDG_RUNTIME_DIR.
    if (!QDir().mkpath(home + "/.config") || !QDir().mkpath(runtime) ||
        !QDir().mkpath(serviceFolder) ||
        !QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        failure_ = "cannot make the session's folders";
        return;
    }
    for (const QString& name : ServiceNames(services)) {
        const QString file = "/usr/share/dbus-1/services/" + name + ".service";
        if (!QFile::copy(file, serviceFolder + "/" + name + ".service")) {
            failure_ = file + " must be installed";
            return;
        }
    }
    const QString configuration = folder_.filePath("bus.conf");
    folder_.write("bus.conf", BusConfiguration(runtime + "/bus", serviceFolder));

    environment_ = QProcessEnvironment::systemEnvironment();
    // keys() returns a list of its own, so removing entries inside the loop is fine. The proxy
    // names are matched in either case, since programs read both http_proxy and HTTP_PROXY.
    for (const QString& name : environment_.keys()) {
        if (name.startsWith("XDG_") || name.startsWith("DBUS_") || name.startsWith("KDE_") ||
            name.startsWith("GNOME_") || name == "DESKTOP_SESSION" ||
            name.compare("http_proxy", Qt::CaseInsensitive) == 0 ||
            name.compare("https_proxy", Qt::CaseInsensitive) == 0 ||
            name.compare("all_proxy", Qt::CaseInsensitive) == 0 ||
            name.compare("no_proxy", Qt::CaseInsensitive) == 0)
            environment_.remove(name);
    }
    environment_.insert("HOME", home);
    environment_.insert("XDG_CONFIG_HOME", home + "/.config");
    environment_.insert("XDG_DATA_HOME", home + "/.local/share");
    environment_.insert("XDG_CACHE_HOME", home + "/.cache");
    environment_.insert("XDG_RUNTIME_DIR", runtime);
    environment_.insert("GSETTINGS_BACKEND", "dconf");
    // Entries have the form NAME=value and are split at the first equals sign: "A=b=c" sets A to
    // "b=c". Coming after the defaults above, an entry can replace one of them.
    for (const QString& variable : desktop) {
        const qsizetype equals = variable.indexOf('=');
        environment_.insert(variable.left(equals), variable.mid(equals + 1));
    }

    // The services see the session as the bus that starts them does.
    bus_.setProcessEnvironment(environment_);
    // Without --nofork the daemon could leave this process behind, and the destructor's
    // terminate() would miss it.
    bus_.start("dbus-daemon", {"--config-file=" + configuration, "--nofork", "--print-address"});
    if (!bus_.waitForStarted()) {
        failure_ = "dbus-daemon must be installed";
        return;
    }
    if (!bus_.waitForReadyRead(10000)) {
        failure_ = "the session bus did not start";
        return;
    }
    // The first line printed is the address; trimmed() drops its newline, which would otherwise
    // end up in the variable.
    busAddress_ = QString::fromUtf8(bus_.readLine().trimmed());
    environment_.insert("DBUS_SESSION_BUS_ADDRESS", busAddress_);
}

DesktopSession::~DesktopSession()
{
    if (bus_.state() == QProcess::NotRunning)
        return;
    // The services leave with their bus.
    bus_.terminate();
    WaitForProcessEnd(bus_, 10000);
}

bool DesktopSession::gsettings(const QString& schema, const QString& key, const QString& value)
{
    QProcess process;
    process.setProcessEnvironment(environment_);
    process.start("gsettings", {"set", schema, key, value});
    // Any output on the error stream counts as failure, even with exit code 0, so a warning is not
    // taken for a stored value.
    return WaitForProcessEnd(process, 30000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0 && process.readAllStandardError().isEmpty();
}

bool DesktopSession::writeConfig(const QString& name, const QByteArray& text)
{
    // Opening for writing replaces an existing file but creates no folders, so a name with a
    // subfolder needs that folder to be there already.
    QFile file(environment_.value("XDG_CONFIG_HOME") + "/" + name);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

} // namespace korvane::test
