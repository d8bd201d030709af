#include "Platform.h"
#include "TargetPath.h"

#include <QDir>
#include <QStandardPaths>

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

} // namespace korvane::platform
