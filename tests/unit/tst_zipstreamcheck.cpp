#include "ArchiveVerdict.h"
#include "BuildFile.h"
#include "ProcessCounters.h"
#include "ZipDirectory.h"
#include "ZipPackage.h"
#include "ZipStreamCheck.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>
#include <cstring>
#include <optional>

using korvane::ArchiveVerdict;
using korvane::ZipStreamCheck;

Q_DECLARE_METATYPE(ArchiveVerdict)

namespace {

// The archive fed as a download hands it over, in pieces of `pieceSize`: a
// header, a descriptor or a signature cut between two pieces must read as if
// it had come whole.
void Walk(ZipStreamCheck& walk, const QByteArray& archive, qsizetype pieceSize)
{
    for (qsizetype at = 0; at < archive.size(); at += pieceSize)
        walk.feed(archive.constData() + at, std::size_t(qMin(pieceSize, archive.size() - at)));
}

korvane::ReadAt FromMemory(const QByteArray& archive)
{
    return [&archive](std::uint64_t offset, char* data, std::size_t size) {
        const qsizetype at = qsizetype(qMin<std::uint64_t>(offset, std::uint64_t(archive.size())));
        const std::size_t count = qMin<std::size_t>(size, std::size_t(archive.size() - at));
        std::memcpy(data, archive.constData() + at, count);
        return std::optional<std::size_t>(count);
    };
}

ArchiveVerdict Judged(const QByteArray& archive, qsizetype pieceSize)
{
    ZipStreamCheck walk;
    Walk(walk, archive, pieceSize);
    return korvane::JudgeArchive(std::uint64_t(archive.size()), FromMemory(archive), walk);
}

// Whether the walk alone vouches for every entry the directory lists, so
// that nothing is read back from the disk.
bool WalkVouches(const QByteArray& archive, qsizetype pieceSize)
{
    ZipStreamCheck walk;
    Walk(walk, archive, pieceSize);
    const auto directory = korvane::ReadZipDirectory(
        std::uint64_t(archive.size()), FromMemory(archive),
        [](std::uint64_t, const korvane::ZipListedEntry&) { return true; });
    return directory && walk.reachedDirectory() && walk.digest() == directory->digest;
}

QList<qsizetype> PieceSizes(const QByteArray& archive)
{
    QList<qsizetype> sizes{archive.size() + 1, 1024 * 1024, 4096, 7};
    // A byte at a time shows nothing more on a large archive.
    if (archive.size() <= 64 * 1024)
        sizes.append(1);
    return sizes;
}

} // namespace

class TestZipStreamCheck : public QObject
{
    Q_OBJECT

private slots:
    void fixtures_data();
    void fixtures();
    void walkVouches_data();
    void walkVouches();
    void stopsReadingWhatIsNoArchive_data();
    void stopsReadingWhatIsNoArchive();
    void memoryStaysFlatWhateverTheEntries();
};

void TestZipStreamCheck::fixtures_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<ArchiveVerdict>("verdict");

    const QDir fixtures(korvane::test::BuildFile("fixtures/zip"));
    for (const auto& [kind, verdict] :
         {std::pair{QStringLiteral("sound"), ArchiveVerdict::Sound},
          std::pair{QStringLiteral("damaged"), ArchiveVerdict::Damaged},
          std::pair{QStringLiteral("broken"), ArchiveVerdict::NotAnArchive}}) {
        for (const QString& file : QDir(fixtures.filePath(kind)).entryList(QDir::Files)) {
            const QString name = kind + '/' + QFileInfo(file).completeBaseName();
            QTest::newRow(qPrintable(name)) << korvane::test::ZipFixture(name) << verdict;
        }
    }
    // A descriptor only frames its entry: what an unpacker holds the data
    // against is the directory, so a descriptor's own checksum changed
    // damages nothing it reads.
    QByteArray deflated = korvane::test::ZipFixture("sound/data-descriptors");
    deflated[deflated.indexOf("PK\x07\x08") + 4] ^= 0x01;
    QTest::newRow("deflated, a descriptor's checksum changed") << deflated << ArchiveVerdict::Sound;
    QByteArray stored = korvane::test::ZipFixture("sound/stored-streamed-signature-in-data");
    stored[stored.lastIndexOf("PK\x07\x08") + 4] ^= 0x01;
    QTest::newRow("stored, a descriptor's checksum changed") << stored << ArchiveVerdict::Sound;
    // Headers that disagree on whether an entry is encrypted: some
    // unpackers ask for a password, some read it as plain data.
    QByteArray locallyEncrypted = korvane::test::ZipFixture("sound/stored");
    locallyEncrypted[6] = char(locallyEncrypted[6] | 0x01);
    QTest::newRow("encrypted in the local header only")
        << locallyEncrypted << ArchiveVerdict::NotAnArchive;
    QByteArray listedEncrypted = korvane::test::ZipFixture("sound/stored");
    const qsizetype directory = listedEncrypted.indexOf("PK\x01\x02");
    listedEncrypted[directory + 8] = char(listedEncrypted[directory + 8] | 0x01);
    QTest::newRow("encrypted in the directory only")
        << listedEncrypted << ArchiveVerdict::NotAnArchive;
}

void TestZipStreamCheck::fixtures()
{
    QFETCH(QByteArray, archive);
    QFETCH(ArchiveVerdict, verdict);
    for (const qsizetype pieceSize : PieceSizes(archive)) {
        QVERIFY2(Judged(archive, pieceSize) == verdict,
                 qPrintable(QStringLiteral("in pieces of %1 bytes").arg(pieceSize)));
    }
}

void TestZipStreamCheck::walkVouches_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<bool>("vouches");

    // What archivers write is judged as it streams: only rare shapes, and
    // damage, pay a read-back of the entries.
    for (const char* name :
         {"stored", "deflated-with-folders", "data-descriptors", "zip64-70000-entries",
          "zip64-extra-fields", "bzip2", "empty", "deflated-64-mib-of-zeros",
          "stored-streamed-signature-in-data", "deflated-zeros-filling-the-window",
          "streamed-sizes-without-crc", "streamed-empty-entry-with-64-bit-descriptor",
          "deflated-bytes-after-the-stream"})
        QTest::newRow(name) << korvane::test::ZipFixture(QStringLiteral("sound/") + name) << true;
    const QDir sound(korvane::test::BuildFile("fixtures/zip/sound"));
    for (const QString& file : sound.entryList({"made-by-*"}, QDir::Files)) {
        const QString name = QFileInfo(file).completeBaseName();
        QTest::newRow(qPrintable(name)) << korvane::test::ZipFixture("sound/" + name) << true;
    }
    for (const char* name : {"after-a-stub", "stored-streamed-unsigned-descriptors",
                             "unlisted-entry-damaged", "streamed-deflated-bytes-after-the-stream"})
        QTest::newRow(name) << korvane::test::ZipFixture(QStringLiteral("sound/") + name) << false;
}

void TestZipStreamCheck::walkVouches()
{
    QFETCH(QByteArray, archive);
    QFETCH(bool, vouches);
    for (const qsizetype pieceSize : PieceSizes(archive)) {
        QVERIFY2(WalkVouches(archive, pieceSize) == vouches,
                 qPrintable(QStringLiteral("in pieces of %1 bytes").arg(pieceSize)));
    }
}

void TestZipStreamCheck::stopsReadingWhatIsNoArchive_data()
{
    QTest::addColumn<QByteArray>("start");

    QTest::newRow("web page") << QByteArray("<!DOCTYPE html>\n<html><body>Sign in</body></html>");
    QTest::newRow("self-extracting program") << QByteArray("MZ\x90\x00\x03\x00\x00\x00", 8);
    QTest::newRow("bytes between entries")
        << korvane::test::ZipFixture("sound/stored").replace("PK\x01\x02", "junkPK\x01\x02");
}

void TestZipStreamCheck::stopsReadingWhatIsNoArchive()
{
    QFETCH(QByteArray, start);
    ZipStreamCheck walk;
    walk.feed(start.constData(), std::size_t(start.size()));
    QVERIFY(!walk.following());
    QVERIFY(!walk.reachedDirectory());
}

void TestZipStreamCheck::memoryStaysFlatWhateverTheEntries()
{
    // Two million empty entries, 60 MB of local headers: a record kept per
    // entry would take about 100 MB.
    const QByteArray header("PK\x03\x04\x14\x00\x00\x00\x00\x00\x00\x00\x21\x00"
                            "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00",
                            30);
    const QByteArray piece = header.repeated(40000);
    ZipStreamCheck walk;
    const qint64 before = korvane::test::ResidentKiB();
    for (int i = 0; i < 50; ++i)
        walk.feed(piece.constData(), std::size_t(piece.size()));
    const qint64 after = korvane::test::ResidentKiB();
    QVERIFY(walk.following());
    QCOMPARE(walk.digest().count(), std::uint64_t(2000000));
    if (before < 0 || after < 0)
        QSKIP("the system does not tell this process's memory");
    QVERIFY2(after - before < 8 * 1024,
             qPrintable(QStringLiteral("grew by %1 KiB").arg(after - before)));
}

QTEST_GUILESS_MAIN(TestZipStreamCheck)
#include "tst_zipstreamcheck.moc"
