/*
 * Builds the title from the path's text alone; the file need not exist.
 */
#include "ProgramTitle.h"

#include <QFileInfo>

namespace korvane {

QString ProgramTitle(const QString& executablePath)
{
    const QString name = QFileInfo(executablePath).fileName().section(u'.', 0, 0);
    return name.left(1) + name.mid(1).toLower();
}

} // namespace korvane
