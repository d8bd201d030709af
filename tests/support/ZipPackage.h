#pragma once

#include <QByteArray>
#include <QString>

namespace korvane::test {

// A real package for a test to serve: a ZIP archive with one stored entry
// that holds `content`. Made in memory at any size in about the time it
// takes to copy it, so every test that stands for a download serves what a
// download must store.
QByteArray ZipPackage(const QByteArray& content, const QByteArray& entryName = "payload.bin");

// The same with `contentSize` random bytes inside.
QByteArray RandomZipPackage(qsizetype contentSize);

// One of the archives that tests/support/make-zip-fixtures wrote at build
// time, by its name there: "sound/zip64-70000-entries", "broken/html".
QByteArray ZipFixture(const QString& name);

} // namespace korvane::test
