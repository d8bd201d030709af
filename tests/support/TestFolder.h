#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace korvane::test {

// A temporary folder for one test, with helpers to look at what a download
// left in it.
class TestFolder
{
public:
    // A new folder in the system's temporary folder, or in `parent`.
    explicit TestFolder(const QString& parent = {});

    QString path() const { return dir_.path(); }
    QString filePath(const QString& name) const { return dir_.filePath(name); }

    // Every entry, hidden ones included, sorted by name.
    QStringList entries() const;
    void write(const QString& name, const QByteArray& bytes) const;
    QByteArray read(const QString& name) const;

private:
    QTemporaryDir dir_;
};

} // namespace korvane::test
