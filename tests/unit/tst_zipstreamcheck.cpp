#include "BuildFile.h"
#include "ZipPackage.h"
#include "ZipStreamCheck.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

using korvane::ZipStreamCheck;

Q_DECLARE_METATYPE(ZipStreamCheck::Verdict)

namespace {

// The archive fed as a download hands it over, in pieces of `pieceSize`: a
// header, a descriptor or a signature cut between two pieces must read as if
// it had come whole.
ZipStreamCheck::Verdict Walked(const QByteArray& archive, qsizetype pieceSize)
{
    ZipStreamCheck contents;
    for (qsizetype at = 0; at < archive.size(); at += pieceSize)
        contents.feed(archive.constData() + at, std::size_t(qMin(pieceSize, archive.size() - at)));
    return contents.verdict();
}

} // namespace

class TestZipStreamCheck : public QObject
{
    Q_OBJECT

private slots:
    void fixtures_data();
    void fixtures();
    void stopsReadingWhatIsNoArchive_data();
    void stopsReadingWhatIsNoArchive();
};

void TestZipStreamCheck::fixtures_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<ZipStreamCheck::Verdict>("verdict");

    const QDir fixtures(korvane::test::BuildFile("fixtures/zip"));
    for (const auto& [kind, verdict] :
         {std::pair{QStringLiteral("sound"), ZipStreamCheck::Verdict::Sound},
          std::pair{QStringLiteral("damaged"), ZipStreamCheck::Verdict::Damaged}}) {
        for (const QString& file : QDir(fixtures.filePath(kind)).entryList(QDir::Files)) {
            const QString name = kind + '/' + QFileInfo(file).completeBaseName();
            QTest::newRow(qPrintable(name)) << korvane::test::ZipFixture(name) << verdict;
        }
    }
    QTest::newRow("overlapping entries")
        << korvane::test::ZipFixture("broken/two-directory-entries-for-one-local-entry")
        << ZipStreamCheck::Verdict::Damaged;
    // A descriptor only frames its entry: what an unpacker holds the data
    // against is the directory, so a descriptor's own checksum changed
    // damages nothing it reads.
    QByteArray deflated = korvane::test::ZipFixture("sound/data-descriptors");
    deflated[deflated.indexOf("PK\x07\x08") + 4] ^= 0x01;
    QTest::newRow("deflated, a descriptor's checksum changed")
        << deflated << ZipStreamCheck::Verdict::Sound;
    QByteArray stored = korvane::test::ZipFixture("sound/stored-streamed-signature-in-data");
    stored[stored.lastIndexOf("PK\x07\x08") + 4] ^= 0x01;
    QTest::newRow("stored, a descriptor's checksum changed")
        << stored << ZipStreamCheck::Verdict::Sound;
    // Headers that disagree on whether an entry is encrypted: an unpacker
    // that goes by the directory reads it otherwise than the walk did.
    QByteArray locallyEncrypted = korvane::test::ZipFixture("sound/stored");
    locallyEncrypted[6] = char(locallyEncrypted[6] | 0x01);
    QTest::newRow("encrypted in the local header only")
        << locallyEncrypted << ZipStreamCheck::Verdict::NotJudged;
    QByteArray listedEncrypted = korvane::test::ZipFixture("sound/stored");
    const qsizetype directory = listedEncrypted.indexOf("PK\x01\x02");
    listedEncrypted[directory + 8] = char(listedEncrypted[directory + 8] | 0x01);
    QTest::newRow("encrypted in the directory only")
        << listedEncrypted << ZipStreamCheck::Verdict::NotJudged;
    // Cut anywhere, an archive is not judged: the structural check refuses it.
    const QByteArray whole = korvane::test::ZipFixture("sound/stored");
    QTest::newRow("cut inside an entry")
        << whole.left(whole.size() / 2) << ZipStreamCheck::Verdict::NotJudged;
    QTest::newRow("cut inside the directory")
        << whole.left(whole.lastIndexOf("PK\x01\x02") + 10) << ZipStreamCheck::Verdict::NotJudged;
}

void TestZipStreamCheck::fixtures()
{
    QFETCH(QByteArray, archive);
    QFETCH(ZipStreamCheck::Verdict, verdict);
    for (const qsizetype pieceSize : {archive.size() + 1, qsizetype(1024 * 1024), qsizetype(4096),
                                      qsizetype(7), qsizetype(1)}) {
        if (pieceSize == 1 && archive.size() > 1024 * 1024)
            continue; // a byte at a time shows nothing more on a large archive
        QVERIFY2(Walked(archive, pieceSize) == verdict,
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
    ZipStreamCheck contents;
    contents.feed(start.constData(), std::size_t(start.size()));
    QVERIFY(!contents.following());
    QCOMPARE(contents.verdict(), ZipStreamCheck::Verdict::NotJudged);
}

QTEST_GUILESS_MAIN(TestZipStreamCheck)
#include "tst_zipstreamcheck.moc"
