/*
 * Wraps a QTemporaryDir, which removes the folder and its contents when the object goes. Creating
 * and writing throw on failure, so a test does not go on with a half-made setup.
 */
#include "TestFolder.h"

#include <QDir>
#include <QFile>
#include <stdexcept>

namespace korvane::test {

TestFolder::TestFolder(const QString& parent)
    : dir_(parent.isEmpty() ? QTemporaryDir() : QTemporaryDir(parent + "/korvane-XXXXXX"))
{
    if (!dir_.isValid())
        throw std::runtime_error("cannot create a temporary folder");
}

QStringList TestFolder::entries() const
{
    return QDir(path()).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

void TestFolder::write(const QString& name, const QByteArray& bytes) const
{
    QFile file(filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write a test file");
}

QByteArray TestFolder::read(const QString& name) const
{
    QFile file(filePath(name));
    // A file that cannot be opened reads like an empty one; entries() tells the two apart.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace korvane::test
