#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QString>

namespace korvane::test {

// A file of the build, by its path relative to the test program's folder:
// relative paths hold wherever the build is, under Wine too, where the
// build's absolute Unix paths mean nothing.
inline QString BuildFile(const char* relativePath)
{
    return QDir::cleanPath(
        QDir(QCoreApplication::applicationDirPath()).filePath(QString::fromUtf8(relativePath)));
}

} // namespace korvane::test
