#include "PartFile.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <atomic>

namespace korvane::platform {
namespace {

std::atomic<bool> reservationsRefused = false;

} // namespace

void RefuseReservationsForTesting(bool refuse)
{
    reservationsRefused = refuse;
}

bool ReservationsRefusedForTesting()
{
    return reservationsRefused;
}

QString PartFileName(const QString& targetName)
{
    const quint32 salt = QRandomGenerator::global()->generate();
    return u'.' + targetName + u'.' + QString::number(salt, 36) + QStringLiteral(".part");
}

QStringList PartFilesBeside(const QString& targetPath)
{
    const QFileInfo target(targetPath);
    const QDir folder = target.absoluteDir();
    // ".part.old" is an earlier copy that stepped aside for a new one on
    // Windows while another program held it.
    const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QRegularExpression::escape(u'.' + target.fileName()) +
                                            QStringLiteral("\\.[0-9a-z]+\\.part(\\.old)?")));
    QStringList paths;
    for (const QString& entry :
         folder.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks)) {
        if (pattern.match(entry).hasMatch())
            paths.append(folder.filePath(entry));
    }
    return paths;
}

} // namespace korvane::platform
