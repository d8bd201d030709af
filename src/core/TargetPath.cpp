#include "TargetPath.h"

#include <QDir>
#include <QStandardPaths>

#ifdef Q_OS_WIN
#include <shlobj.h>
#include <windows.h>
#endif

namespace korvane {

QString GetSpecialFolderPath(int CSIDLFolder)
{
#ifdef Q_OS_WIN
    wchar_t buffer[MAX_PATH + 1] = {};
    // A failed lookup leaves the buffer empty; the download then reports the
    // file it cannot create.
    SHGetFolderPathW(nullptr, CSIDLFolder, nullptr, SHGFP_TYPE_CURRENT, buffer);
    return QString::fromWCharArray(buffer);
#else
    if (CSIDLFolder != CSIDL_DESKTOP)
        return {};
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    // A fresh account may have no desktop folder yet; the package needs one.
    // Failure to create it surfaces when the file cannot be created there.
    QDir().mkpath(desktop);
    return QDir::toNativeSeparators(desktop);
#endif
}

QString TargetFilePath()
{
    return GetSpecialFolderPath(CSIDL_DESKTOP) + QDir::separator() +
           QStringLiteral("zuzozarir.zip");
}

} // namespace korvane
