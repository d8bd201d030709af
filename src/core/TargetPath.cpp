/*
 * Builds the target path from the desktop folder, which an override shared by the whole process
 * can replace before the platform is asked.
 */
#include "TargetPath.h"

#include "platform/Platform.h"

#include <QDir>

namespace korvane {
namespace {

QString& DesktopForTesting()
{
    // Created on first use and read without a lock.
    static QString folder;
    return folder;
}

} // namespace

void SetDesktopFolderForTesting(const QString& folder)
{
    DesktopForTesting() = folder;
}

QString GetSpecialFolderPath(int CSIDLFolder)
{
    if (CSIDLFolder == CSIDL_DESKTOP && !DesktopForTesting().isEmpty())
        return QDir::toNativeSeparators(DesktopForTesting());
    return platform::SpecialFolderPath(CSIDLFolder);
}

QString TargetFilePath()
{
    return GetSpecialFolderPath(CSIDL_DESKTOP) + QDir::separator() +
           QStringLiteral("zuzozarir.zip");
}

} // namespace korvane
