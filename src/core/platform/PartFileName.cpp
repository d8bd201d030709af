#include "PartFile.h"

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

} // namespace korvane::platform
