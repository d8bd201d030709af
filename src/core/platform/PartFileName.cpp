#include "PartFile.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

namespace korvane::platform {

QString PartFileName(const QString& targetName)
{
    const quint32 salt = QRandomGenerator::global()->generate();
    return u'.' + targetName + u'.' + QString::number(salt, 36) + QStringLiteral(".part");
}

bool IsPartFileName(const QString& entry, const QString& targetName)
{
    // ".part.old" is an earlier copy that stepped aside for a new one on
    // Windows while another program held it.
    const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QRegularExpression::escape(u'.' + targetName) +
                                            QStringLiteral("\\.[0-9a-z]+\\.part(\\.old)?")));
    return pattern.match(entry).hasMatch();
}

QStringList PartFilesBeside(const QString& targetPath)
{
    const QFileInfo target(targetPath);
    const QDir folder = target.absoluteDir();
    QStringList paths;
    for (const QString& entry :
         folder.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks)) {
        if (IsPartFileName(entry, target.fileName()))
            paths.append(folder.filePath(entry));
    }
    return paths;
}

} // namespace korvane::platform
