/*
 * Picks the package name by source, from the typed token or from the settings, and joins it to the
 * server address.
 */
#include "PackageAddress.h"

namespace korvane {

QString PackageAddress(DownloadSource source, const QString& token, const Settings& settings)
{
    QString packageName;
    switch (source) {
    case DownloadSource::Token:
        // A typed "a/b" becomes "a%2Fb"; the disk tokens below go in unescaped.
        packageName = QString::fromLatin1(token.toUtf8().toPercentEncoding());
        break;
    case DownloadSource::PelloraDisk:
        packageName = settings.InstallDiskToken;
        break;
    case DownloadSource::StrandixDisk:
        packageName = settings.UpdateDiskToken;
        break;
    }
    return settings.ServerAddress + QStringLiteral("/updates/") + packageName +
           QStringLiteral(".zip");
}

} // namespace korvane
