#include "Platform.h"
#include "TargetPath.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace korvane::platform {

QString SpecialFolderPath(int CSIDLFolder)
{
    if (CSIDLFolder != CSIDL_DESKTOP)
        return {};
    // The folder the user sees as the desktop: XDG_DESKTOP_DIR, localized
    // names included.
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    // A fresh account may have no desktop folder yet; the package needs one.
    // Failure to create it surfaces when the file cannot be created there.
    QDir().mkpath(desktop);
    return QDir::toNativeSeparators(desktop);
}

bool FlushToDisk(int descriptor)
{
    return ::fdatasync(descriptor) == 0;
}

bool WriteBehind(int descriptor, qint64 start, qint64 length, qint64 behind)
{
    if (::sync_file_range(descriptor, start, length, SYNC_FILE_RANGE_WRITE) != 0)
        return false;
    if (behind == 0)
        return true;
    return ::sync_file_range(descriptor, start - behind, behind,
                             SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                 SYNC_FILE_RANGE_WAIT_AFTER) == 0;
}

void HideFile(const QString&)
{
    // A name that starts with a dot hides the file already.
}

std::string MoveIntoPlace(const QString& from, const QString& to)
{
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return {};
    return std::generic_category().message(errno);
}

std::optional<std::string> SystemProxyFor(const Url&)
{
    // The system's settings are the http_proxy, https_proxy and no_proxy
    // variables, which libcurl reads itself.
    return std::nullopt;
}

} // namespace korvane::platform
