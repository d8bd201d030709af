#pragma once

#include "TestFolder.h"

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace korvane::test {

// A Linux desktop session of a test's own, as a login makes one: a fresh
// home and runtime folder, and a session bus on which the desktop's own
// services start when first asked for (dconf for GNOME's settings, the
// desktop portal and its script runner), from the machine's installed
// service files. The user's real session and settings stay untouched; the
// services end with the bus.
class DesktopSession
{
public:
    enum class Services
    {
        Desktop,      // dconf, the desktop portal and the script runner
        SettingsOnly, // dconf alone: the desktop has no portal running
    };

    // `desktop` holds the variables that the desktop's login sets
    // ("XDG_CURRENT_DESKTOP=GNOME", ...).
    explicit DesktopSession(const QStringList& desktop, Services services = Services::Desktop);
    ~DesktopSession();

    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    // Empty when the session runs; else what is missing.
    QString failure() const { return failure_; }
    QString busAddress() const { return busAddress_; }
    // For the programs that run in the session.
    QProcessEnvironment environment() const { return environment_; }

    // Sets a GNOME setting as GNOME's Settings does, through gsettings and
    // dconf; true when gsettings succeeded.
    bool gsettings(const QString& schema, const QString& key, const QString& value);
    // Writes a file into the user's configuration folder, as KDE's System
    // Settings writes kioslaverc.
    bool writeConfig(const QString& name, const QByteArray& text);

private:
    TestFolder folder_;
    QProcess bus_;
    QString busAddress_;
    QProcessEnvironment environment_;
    QString failure_;
};

} // namespace korvane::test
