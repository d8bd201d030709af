#include "BuildFile.h"
#include "LargestPlainEntry.h"
#include "ProcessCounters.h"
#include "ZipPackage.h"
#include "zip/ArchiveVerdict.h"
#include "zip/ZipDirectory.h"
#include "zip/ZipEntryReadBack.h"
#include "zip/ZipStreamCheck.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QRandomGenerator>
#include <QTest>
#include <QtEndian>
#include <array>
#include <bzlib.h>
#include <cstring>
#include <functional>
#include <lzma.h>
#include <optional>
#include <zlib.h>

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

// The entries the directory lists, where their data begins.
QList<korvane::ZipListedEntry> Listed(const QByteArray& archive)
{
    QList<korvane::ZipListedEntry> entries;
    const auto directory =
        korvane::ReadZipDirectory(std::uint64_t(archive.size()), FromMemory(archive),
                                  [&entries](std::uint64_t, const korvane::ZipListedEntry& entry) {
                                      entries.append(entry);
                                      return true;
                                  });
    if (!directory)
        qFatal("the archive has no directory");
    return entries;
}

// What each listed entry reads back as, by itself.
QList<korvane::EntryReadBack> ReadBack(const QByteArray& archive)
{
    QList<korvane::EntryReadBack> found;
    for (const korvane::ZipListedEntry& entry : Listed(archive))
        found.append(korvane::ReadEntryBack(FromMemory(archive), entry));
    return found;
}

QList<qsizetype> PieceSizes(const QByteArray& archive)
{
    QList<qsizetype> sizes{archive.size() + 1, 1024 * 1024, 4096, 7};
    // A byte at a time shows nothing more on a large archive.
    if (archive.size() <= 64 * 1024)
        sizes.append(1);
    return sizes;
}

// How an entry written as a stream ends: the descriptor's shape, and the
// kind of the deflate stream's last block.
enum class Descriptor
{
    Signed,
    Unsigned,
    Signed64,
    Unsigned64,
};
enum class LastBlock
{
    Stored,
    Fixed,
    Dynamic,
};

template <typename T> void Append(QByteArray& out, T value)
{
    const T little = qToLittleEndian(value);
    out.append(reinterpret_cast<const char*>(&little), sizeof little);
}

// `data` as a raw deflate stream whose last block is of the kind asked for,
// with how many bits of its last byte it leaves unused.
std::pair<QByteArray, int> Deflated(const QByteArray& data, LastBlock last)
{
    z_stream packer{};
    const int level = last == LastBlock::Stored ? 0 : 9;
    const int strategy = last == LastBlock::Fixed ? Z_FIXED : Z_DEFAULT_STRATEGY;
    if (deflateInit2(&packer, level, Z_DEFLATED, -MAX_WBITS, 9, strategy) != Z_OK)
        qFatal("deflateInit2 failed");
    // Room for the stored blocks' headers, which deflateBound() leaves out.
    QByteArray packed(qsizetype(deflateBound(&packer, uLong(data.size()))) + 64, Qt::Uninitialized);
    packer.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    packer.avail_in = uInt(data.size());
    packer.next_out = reinterpret_cast<Bytef*>(packed.data());
    packer.avail_out = uInt(packed.size());
    if (deflate(&packer, Z_FINISH) != Z_STREAM_END)
        qFatal("deflate failed");
    packed.resize(qsizetype(packer.total_out));
    deflateEnd(&packer);

    // zlib's inflate, stopping at each block's end, tells the bits left
    // unused in the byte where the last block ends.
    z_stream reader{};
    if (inflateInit2(&reader, -MAX_WBITS) != Z_OK)
        qFatal("inflateInit2 failed");
    QByteArray out(data.size() + 1, Qt::Uninitialized);
    reader.next_in = reinterpret_cast<Bytef*>(packed.data());
    reader.avail_in = uInt(packed.size());
    reader.next_out = reinterpret_cast<Bytef*>(out.data());
    reader.avail_out = uInt(out.size());
    constexpr int kLastBlock = 64;
    constexpr int kBlockEnded = 128;
    while ((reader.data_type & (kLastBlock | kBlockEnded)) != (kLastBlock | kBlockEnded)) {
        if (inflate(&reader, Z_BLOCK) != Z_OK)
            qFatal("the stream does not inflate");
    }
    if (reader.avail_in != 0 || reader.total_out != uLong(data.size()))
        qFatal("the stream does not end where deflate ended it");
    const int unusedBits = reader.data_type & 7;
    inflateEnd(&reader);
    return {packed, unusedBits};
}

// The local entries in `body`, then the directory of `entries` entries and
// the end record that points at it.
QByteArray WithDirectory(QByteArray body, const QByteArray& directory, quint16 entries)
{
    const auto directoryAt = quint32(body.size());
    body += directory;
    Append(body, quint32(0x06054B50));
    for (const quint16 value : {quint16(0), quint16(0), entries, entries})
        Append(body, value);
    Append(body, quint32(directory.size()));
    Append(body, directoryAt);
    Append(body, quint16(0));
    return body;
}

// An entry's data as an archive holds it: the bytes, the method, the flags
// and the version they need.
struct Packed
{
    QByteArray data;
    quint16 method = 8;
    quint16 flags = 0;
    quint16 version = 20;
};
using Packer = std::function<Packed(const QByteArray&)>;

// `data` as bzip2 at the largest block size, as archivers write it.
Packed Bzip2(const QByteArray& data)
{
    QByteArray packed(data.size() + data.size() / 100 + 600, Qt::Uninitialized);
    auto size = unsigned(packed.size());
    if (BZ2_bzBuffToBuffCompress(packed.data(), &size, const_cast<char*>(data.constData()),
                                 unsigned(data.size()), 9, 0, 0) != BZ_OK)
        qFatal("BZ2_bzBuffToBuffCompress failed");
    packed.resize(qsizetype(size));
    return {packed, 12, 0, 46};
}

// `data` as LZMA in ZIP's header, with an end marker or without, and with
// the header's properties byte and dictionary size.
Packed Lzma(const QByteArray& data, bool endMarker)
{
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, 6))
        qFatal("lzma_lzma_preset failed");
    options.ext_flags = endMarker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
    lzma_set_ext_size(options, std::uint64_t(data.size()));
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream packer = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&packer, filters) != LZMA_OK)
        qFatal("lzma_raw_encoder failed");
    QByteArray packed(data.size() + data.size() / 50 + 1024, Qt::Uninitialized);
    packer.next_in = reinterpret_cast<const std::uint8_t*>(data.constData());
    packer.avail_in = std::size_t(data.size());
    packer.next_out = reinterpret_cast<std::uint8_t*>(packed.data());
    packer.avail_out = std::size_t(packed.size());
    if (lzma_code(&packer, LZMA_FINISH) != LZMA_STREAM_END)
        qFatal("lzma_code failed");
    packed.resize(qsizetype(packer.total_out));
    lzma_end(&packer);
    QByteArray header("\x0a\x02\x05\x00", 4);
    header += char((options.pb * 5 + options.lp) * 9 + options.lc);
    Append(header, quint32(options.dict_size));
    return {header + packed, 14, quint16(endMarker ? 0x02 : 0), 63};
}

// An archive of two entries written as streams, packed by `pack`, each
// followed by a descriptor of the given shape, and then the directory.
QByteArray StreamedArchive(const std::array<QByteArray, 2>& contents, Descriptor descriptor,
                           const Packer& pack)
{
    QByteArray body;
    QByteArray directory;
    for (std::size_t i = 0; i < contents.size(); ++i) {
        const QByteArray& data = contents[i];
        const auto [packed, method, flags, version] = pack(data);
        const QByteArray name = QByteArray::number(qulonglong(i)) + ".txt";
        const auto crc =
            quint32(crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())));
        const auto offset = quint32(body.size());
        Append(body, quint32(0x04034B50));
        for (const quint16 value :
             {version, quint16(0x08 | flags), method, quint16(0), quint16(0x21)})
            Append(body, value);
        for (const quint32 value : {0, 0, 0})
            Append(body, value);
        Append(body, quint16(name.size()));
        Append(body, quint16(0));
        body += name + packed;
        if (descriptor == Descriptor::Signed || descriptor == Descriptor::Signed64)
            Append(body, quint32(0x08074B50));
        Append(body, crc);
        if (descriptor == Descriptor::Signed64 || descriptor == Descriptor::Unsigned64) {
            Append(body, quint64(packed.size()));
            Append(body, quint64(data.size()));
        } else {
            Append(body, quint32(packed.size()));
            Append(body, quint32(data.size()));
        }
        Append(directory, quint32(0x02014B50));
        for (const quint16 value :
             {version, version, quint16(0x08 | flags), method, quint16(0), quint16(0x21)})
            Append(directory, value);
        for (const quint32 value : {crc, quint32(packed.size()), quint32(data.size())})
            Append(directory, value);
        for (const quint16 value :
             {quint16(name.size()), quint16(0), quint16(0), quint16(0), quint16(0)})
            Append(directory, value);
        Append(directory, quint32(0));
        Append(directory, offset);
        directory += name;
    }
    return WithDirectory(body, directory, 2);
}

// An archive of one deflated entry whose local header and directory record
// the CRC-32 and sizes of `data`.
QByteArray DeflatedArchive(const QByteArray& packed, const QByteArray& data)
{
    const auto crc =
        quint32(crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())));
    const QByteArray name("a.txt");
    QByteArray body;
    QByteArray directory;
    Append(body, quint32(0x04034B50));
    Append(directory, quint32(0x02014B50));
    Append(directory, quint16(20));
    for (QByteArray* header : {&body, &directory}) {
        for (const quint16 value : {20, 0, 8, 0, 0x21})
            Append(*header, value);
        for (const quint32 value : {crc, quint32(packed.size()), quint32(data.size())})
            Append(*header, value);
        Append(*header, quint16(name.size()));
        Append(*header, quint16(0));
    }
    for (const quint16 value : {0, 0, 0})
        Append(directory, value);
    for (const quint32 value : {0, 0})
        Append(directory, value);
    body += name + packed;
    directory += name;
    return WithDirectory(body, directory, 1);
}

// Contents whose deflate streams end at every alignment: each length of
// the stream modulo 8 (where a read of 8 bytes ahead ends) with each count
// of unused bits in its last byte, where the last block's kind allows. Long
// contents inflate to just more than the walk's window, so that the stream
// ends in a call after one that filled the window with bytes read ahead.
QList<QByteArray> EveryAlignment(LastBlock last, bool longContents)
{
    // Found once for all the descriptors' rows.
    static QMap<std::pair<LastBlock, bool>, QList<QByteArray>> known;
    if (const auto at = known.constFind({last, longContents}); at != known.cend())
        return *at;
    const QList<QByteArray> words{"install", "setup",      "disk ",  "of ",
                                  "the ",    "Strandix\n", "0x%04x", " "};
    QRandomGenerator random(20261217);
    QList<QByteArray> found(64);
    qsizetype missing = last == LastBlock::Stored ? 8 : 64;
    for (int tries = 0; missing > 0 && tries < 100000; ++tries) {
        QByteArray data;
        const int count = int(random.bounded(1, last == LastBlock::Dynamic ? 400 : 40));
        for (int i = 0; i < count; ++i)
            data += words[random.bounded(words.size())];
        if (longContents) {
            // A few bytes past the window: the call that fills it has read
            // the stream's end already, and the next one ends the stream.
            data = data.repeated(64 * 1024 / data.size() + 1)
                       .left(64 * 1024 + qsizetype(random.bounded(1, 16)));
        }
        const auto [packed, unusedBits] = Deflated(data, last);
        QByteArray& slot = found[(packed.size() % 8) * 8 + unusedBits];
        if (slot.isEmpty()) {
            slot = data;
            --missing;
        }
    }
    if (missing > 0)
        qFatal("no contents found for every alignment");
    found.removeAll(QByteArray());
    known.insert({last, longContents}, found);
    return found;
}

} // namespace

Q_DECLARE_METATYPE(Descriptor)
Q_DECLARE_METATYPE(LastBlock)

class TestZipStreamCheck : public QObject
{
    Q_OBJECT

private slots:
    void fixtures_data();
    void fixtures();
    void walkVouches_data();
    void walkVouches();
    void streamsEndingAtEveryAlignment_data();
    void streamsEndingAtEveryAlignment();
    void bzip2AndLzmaStreamsEndWhereTheyDo_data();
    void bzip2AndLzmaStreamsEndWhereTheyDo();
    void readBackOfWhatArchiversWrite_data();
    void readBackOfWhatArchiversWrite();
    void lzmaHeaders_data();
    void lzmaHeaders();
    void bombsStopAtTheirRecordedSize_data();
    void bombsStopAtTheirRecordedSize();
    void incompleteCodes_data();
    void incompleteCodes();
    void stopsReadingWhatIsNoArchive_data();
    void stopsReadingWhatIsNoArchive();
    void memoryStaysFlatWhateverTheEntries();
    void largestPlainEntry_data();
    void largestPlainEntry();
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
          "zip64-extra-fields", "bzip2", "lzma", "empty", "deflated-64-mib-of-zeros",
          "stored-streamed-signature-in-data", "deflated-zeros-filling-the-window",
          "streamed-sizes-without-crc", "streamed-empty-entry-with-64-bit-descriptor",
          "deflated-bytes-after-the-stream", "after-a-stub",
          "after-a-stub-its-offsets-left-unmoved", "bytes-after-the-end-record"})
        QTest::newRow(name) << korvane::test::ZipFixture(QStringLiteral("sound/") + name) << true;
    const QDir sound(korvane::test::BuildFile("fixtures/zip/sound"));
    for (const QString& file : sound.entryList({"made-by-*"}, QDir::Files)) {
        const QString name = QFileInfo(file).completeBaseName();
        QTest::newRow(qPrintable(name)) << korvane::test::ZipFixture("sound/" + name) << true;
    }
    for (const char* name : {"stored-streamed-unsigned-descriptors", "unlisted-entry-damaged",
                             "streamed-deflated-bytes-after-the-stream"})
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

void TestZipStreamCheck::streamsEndingAtEveryAlignment_data()
{
    QTest::addColumn<Descriptor>("descriptor");
    QTest::addColumn<LastBlock>("last");
    QTest::addColumn<bool>("longContents");

    for (const auto& [descriptorName, descriptor] :
         {std::pair{"signed descriptor", Descriptor::Signed},
          std::pair{"unsigned descriptor", Descriptor::Unsigned},
          std::pair{"signed ZIP64 descriptor", Descriptor::Signed64},
          std::pair{"unsigned ZIP64 descriptor", Descriptor::Unsigned64}}) {
        for (const auto& [blockName, last] :
             {std::pair{"stored", LastBlock::Stored}, std::pair{"fixed codes", LastBlock::Fixed},
              std::pair{"dynamic codes", LastBlock::Dynamic}}) {
            QTest::addRow("%s, last block %s", descriptorName, blockName)
                << descriptor << last << false;
            QTest::addRow("%s, last block %s, longer than the window", descriptorName, blockName)
                << descriptor << last << true;
        }
    }
}

void TestZipStreamCheck::streamsEndingAtEveryAlignment()
{
    // An entry written as a stream ends where its deflate stream does, and
    // its descriptor is read from the next byte: an inflater that reads
    // ahead must give back what it read past the end, whether it came with
    // this piece or an earlier one.
    QFETCH(Descriptor, descriptor);
    QFETCH(LastBlock, last);
    QFETCH(bool, longContents);
    const QList<QByteArray> contents = EveryAlignment(last, longContents);
    for (qsizetype i = 0; i < contents.size(); ++i) {
        const auto [packed, unusedBits] = Deflated(contents[i], last);
        const QByteArray archive = StreamedArchive(
            {contents[i], contents[(i + 1) % contents.size()]}, descriptor,
            [last](const QByteArray& data) { return Packed{Deflated(data, last).first}; });
        for (const qsizetype pieceSize :
             {archive.size(), qsizetype(4096), qsizetype(7), qsizetype(3), qsizetype(1)}) {
            QVERIFY2(WalkVouches(archive, pieceSize),
                     qPrintable(QStringLiteral("a stream of %1 bytes with %2 bits unused, in "
                                               "pieces of %3 bytes")
                                    .arg(packed.size())
                                    .arg(unusedBits)
                                    .arg(pieceSize)));
        }
    }
}

void TestZipStreamCheck::bzip2AndLzmaStreamsEndWhereTheyDo_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<bool>("vouches");

    // Short text; text just past the decoders' window, so that the stream
    // ends in a call after one that filled the window; and 300 KiB, half of
    // it random, more than the read-back takes in one piece.
    const QByteArray text = "Install step 12 of the Strandix update disk\n";
    const QByteArray shortText = text.repeated(3);
    const QByteArray pastTheWindow = text.repeated(64 * 1024 / text.size() + 1).left(64 * 1024 + 5);
    QByteArray large(150 * 1024, Qt::Uninitialized);
    QRandomGenerator random(20261218);
    random.fillRange(reinterpret_cast<quint32*>(large.data()), large.size() / 4);
    large += text.repeated(150 * 1024 / text.size());
    for (const auto& [methodName, pack, vouches] :
         {std::tuple{"bzip2", Packer(Bzip2), true},
          std::tuple{"LZMA with an end marker",
                     Packer([](const QByteArray& data) { return Lzma(data, true); }), true},
          // Only its size, told after it, would say where it ends: the
          // walk leaves it to the read-back.
          std::tuple{"LZMA without an end marker",
                     Packer([](const QByteArray& data) { return Lzma(data, false); }), false}}) {
        for (const auto& [descriptorName, descriptor] :
             {std::pair{"signed descriptor", Descriptor::Signed},
              std::pair{"unsigned descriptor", Descriptor::Unsigned},
              std::pair{"signed ZIP64 descriptor", Descriptor::Signed64},
              std::pair{"unsigned ZIP64 descriptor", Descriptor::Unsigned64}}) {
            QTest::addRow("%s, %s, short", methodName, descriptorName)
                << StreamedArchive({shortText, pastTheWindow}, descriptor, pack) << vouches;
            QTest::addRow("%s, %s, large", methodName, descriptorName)
                << StreamedArchive({large, shortText}, descriptor, pack) << vouches;
        }
    }
}

void TestZipStreamCheck::bzip2AndLzmaStreamsEndWhereTheyDo()
{
    // libbz2 and liblzma take no byte past a stream's end, so the walk reads
    // the descriptor from the byte after it, however the pieces fall.
    QFETCH(QByteArray, archive);
    QFETCH(bool, vouches);
    QList<qsizetype> pieceSizes{archive.size(), 4096, 7, 3};
    if (archive.size() <= 64 * 1024)
        pieceSizes.append(1);
    for (const qsizetype pieceSize : pieceSizes) {
        QVERIFY2(WalkVouches(archive, pieceSize) == vouches,
                 qPrintable(QStringLiteral("in pieces of %1 bytes").arg(pieceSize)));
        QVERIFY(Judged(archive, pieceSize) == ArchiveVerdict::Sound);
    }
    for (const korvane::EntryReadBack found : ReadBack(archive))
        QVERIFY(found == korvane::EntryReadBack::Whole);
}

void TestZipStreamCheck::readBackOfWhatArchiversWrite_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<bool>("damaged");

    for (const auto& [kind, damaged] :
         {std::pair{QStringLiteral("sound"), false}, std::pair{QStringLiteral("damaged"), true}}) {
        const QDir folder(korvane::test::BuildFile("fixtures/zip/" + kind.toUtf8()));
        for (const QString& file : folder.entryList({"made-by-*", "bzip2.zip", "lzma.zip"})) {
            const QString name = kind + '/' + QFileInfo(file).completeBaseName();
            QTest::newRow(qPrintable(name)) << korvane::test::ZipFixture(name) << damaged;
        }
    }
}

void TestZipStreamCheck::readBackOfWhatArchiversWrite()
{
    // Entry by entry, as the directory lists them, without the walk: every
    // entry of a sound package reads whole, unless it is in a method that
    // Korvane does not read; a damaged package has a damaged entry.
    QFETCH(QByteArray, archive);
    QFETCH(bool, damaged);
    const QList<korvane::ZipListedEntry> entries = Listed(archive);
    const QList<korvane::EntryReadBack> found = ReadBack(archive);
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const std::uint16_t method = entries[i].record.method;
        const bool read = method == 0 || method == 8 || method == 12 || method == 14;
        if (!damaged) {
            QVERIFY2(found[i] ==
                         (read ? korvane::EntryReadBack::Whole : korvane::EntryReadBack::NotRead),
                     qPrintable(QStringLiteral("entry %1, method %2").arg(i).arg(method)));
        }
    }
    QCOMPARE(found.contains(korvane::EntryReadBack::Damaged), damaged);
}

void TestZipStreamCheck::lzmaHeaders_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<ArchiveVerdict>("verdict");
    QTest::addColumn<bool>("vouches");

    // An LZMA entry's header: the writer's version, the properties' size,
    // then the literal and position bits and the dictionary's size.
    const QByteArray sound = korvane::test::ZipFixture("sound/lzma");
    const auto header = qsizetype(Listed(sound).at(0).dataOffset);
    const auto changed = [&](qsizetype at, const QByteArray& bytes) {
        return QByteArray(sound).replace(header + at, bytes.size(), bytes);
    };
    QTest::newRow("another writer's version")
        << changed(0, QByteArray("\x00\x00", 2)) << ArchiveVerdict::Sound << true;
    // What a dictionary costs is never more than the entry decodes to.
    QTest::newRow("a dictionary of 4 GiB")
        << changed(5, "\xff\xff\xff\xff") << ArchiveVerdict::Sound << true;
    QTest::newRow("properties of 6 bytes")
        << changed(2, QByteArray("\x06\x00", 2)) << ArchiveVerdict::Damaged << false;
    QTest::newRow("a properties byte past the last")
        << changed(4, "\xe1") << ArchiveVerdict::Damaged << false;
    // Valid LZMA that liblzma, and the unpackers built on it, does not
    // read: 4 literal context bits and 1 position bit. It keeps the
    // structural check alone, as another method would.
    QTest::newRow("literals of 5 context and position bits")
        << changed(4, QByteArray(1, char((2 * 5 + 1) * 9 + 4))) << ArchiveVerdict::Sound << false;
}

void TestZipStreamCheck::lzmaHeaders()
{
    QFETCH(QByteArray, archive);
    QFETCH(ArchiveVerdict, verdict);
    QFETCH(bool, vouches);
    for (const qsizetype pieceSize : {archive.size(), qsizetype(7), qsizetype(1)}) {
        QCOMPARE(WalkVouches(archive, pieceSize), vouches);
        QVERIFY(Judged(archive, pieceSize) == verdict);
    }
}

void TestZipStreamCheck::bombsStopAtTheirRecordedSize_data()
{
    QTest::addColumn<QString>("fixture");

    // 1,000 zeros recorded, 64 MiB of zeros and 1 MiB of random bytes in
    // the data: the zeros take its first 64 KiB at most, the random bytes
    // the rest.
    QTest::newRow("deflated") << "damaged/inflates-past-its-recorded-size";
    QTest::newRow("bzip2") << "damaged/bzip2-past-its-recorded-size";
    QTest::newRow("LZMA") << "damaged/lzma-past-its-recorded-size";
    // Written as a stream, only the directory records the size: the walk
    // stops where the output passes what deflate could make of the data.
    QTest::newRow("bzip2, streamed") << "damaged/bzip2-streamed-past-its-recorded-size";
    QTest::newRow("LZMA, streamed") << "damaged/lzma-streamed-past-its-recorded-size";
}

void TestZipStreamCheck::bombsStopAtTheirRecordedSize()
{
    // Decoding stops where the output passes the recorded size, however
    // much more the data would make: neither the walk nor the read-back
    // reads far into the data.
    QFETCH(QString, fixture);
    const QByteArray archive = korvane::test::ZipFixture(fixture);
    const korvane::ZipListedEntry entry = Listed(archive).at(0);
    const std::uint64_t half = entry.record.compressedSize / 2;

    ZipStreamCheck walk;
    qsizetype fed = 0;
    for (; fed < archive.size() && walk.following(); fed += 4096)
        walk.feed(archive.constData() + fed,
                  std::size_t(qMin<qsizetype>(4096, archive.size() - fed)));
    QVERIFY(!walk.following());
    QVERIFY2(std::uint64_t(fed) < entry.dataOffset + half,
             qPrintable(QStringLiteral("read %1 bytes").arg(fed)));

    const korvane::ReadAt memory = FromMemory(archive);
    std::uint64_t read = 0;
    const korvane::ReadAt counted = [&](std::uint64_t offset, char* data, std::size_t size) {
        const std::optional<std::size_t> got = memory(offset, data, size);
        read += got.value_or(0);
        return got;
    };
    QVERIFY(korvane::ReadEntryBack(counted, entry) == korvane::EntryReadBack::Damaged);
    QVERIFY2(read < half, qPrintable(QStringLiteral("read %1 bytes").arg(read)));
    QVERIFY(korvane::JudgeArchive(std::uint64_t(archive.size()), memory, walk) ==
            ArchiveVerdict::Damaged);
}

void TestZipStreamCheck::incompleteCodes_data()
{
    QTest::addColumn<QByteArray>("packed");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<ArchiveVerdict>("verdict");

    // Dynamic blocks whose Huffman codes leave codes unused, with data that
    // uses none of them: zlib refuses the block, and with it unzip, bsdtar
    // and Python's zipfile, so the entry is damaged. Only a code of a single
    // 1-bit code may be incomplete.
    QTest::newRow("literal/length code incomplete")
        << QByteArray::fromHex("05c0010900000080a06dfe3f1502") << QByteArray("A")
        << ArchiveVerdict::Damaged;
    QTest::newRow("distance code incomplete")
        << QByteArray::fromHex("0dc0010900000080a06dfe3f559900") << QByteArray("AAAA")
        << ArchiveVerdict::Damaged;
    QTest::newRow("code-length code incomplete")
        << QByteArray::fromHex("05c0010900000000a06cf62f2502") << QByteArray("A")
        << ArchiveVerdict::Damaged;
    QTest::newRow("distance code of one 1-bit code")
        << QByteArray::fromHex("0dc0010900000080a06dfe3f555a") << QByteArray("AAAA")
        << ArchiveVerdict::Sound;
}

void TestZipStreamCheck::incompleteCodes()
{
    QFETCH(QByteArray, packed);
    QFETCH(QByteArray, data);
    QFETCH(ArchiveVerdict, verdict);
    const QByteArray archive = DeflatedArchive(packed, data);
    for (const qsizetype pieceSize : {archive.size(), qsizetype(1)}) {
        QCOMPARE(WalkVouches(archive, pieceSize), verdict == ArchiveVerdict::Sound);
        QVERIFY(Judged(archive, pieceSize) == verdict);
    }
}

void TestZipStreamCheck::stopsReadingWhatIsNoArchive_data()
{
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<bool>("following"); // still looking for a first entry

    // Bytes before the first entry may be a stub that unpackers read past.
    QTest::newRow("web page") << QByteArray("<!DOCTYPE html>\n<html><body>Sign in</body></html>")
                              << true;
    QTest::newRow("self-extracting program") << QByteArray("MZ\x90\x00\x03\x00\x00\x00", 8) << true;
    QTest::newRow("bytes between entries")
        << korvane::test::ZipFixture("sound/stored").replace("PK\x01\x02", "junkPK\x01\x02")
        << false;
}

void TestZipStreamCheck::stopsReadingWhatIsNoArchive()
{
    QFETCH(QByteArray, start);
    QFETCH(bool, following);
    ZipStreamCheck walk;
    walk.feed(start.constData(), std::size_t(start.size()));
    QCOMPARE(walk.following(), following);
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

void TestZipStreamCheck::largestPlainEntry_data()
{
    QTest::addColumn<bool>("deflated");
    QTest::addColumn<bool>("damaged");
    QTest::addColumn<ArchiveVerdict>("verdict");

    QTest::newRow("stored") << false << false << ArchiveVerdict::Sound;
    QTest::newRow("stored, bit changed") << false << true << ArchiveVerdict::Damaged;
    QTest::newRow("deflated") << true << false << ArchiveVerdict::Sound;
    QTest::newRow("deflated, bit changed") << true << true << ArchiveVerdict::Damaged;
}

void TestZipStreamCheck::largestPlainEntry()
{
    QFETCH(bool, deflated);
    QFETCH(bool, damaged);
    QFETCH(ArchiveVerdict, verdict);
    // 4 GiB of zeros are never held: the walk is fed them a piece at a time,
    // and the read-back reads them from the pieces.
    const korvane::test::PiecedArchive archive =
        korvane::test::LargestPlainEntry(deflated, damaged);
    const QByteArray zeros(1024 * 1024, '\0');
    ZipStreamCheck walk;
    for (const korvane::test::ArchivePiece& piece : archive) {
        if (const auto* bytes = std::get_if<QByteArray>(&piece)) {
            Walk(walk, *bytes, 1024 * 1024);
            continue;
        }
        for (qint64 left = std::get<qint64>(piece); left > 0; left -= zeros.size())
            walk.feed(zeros.constData(), std::size_t(qMin<qint64>(left, zeros.size())));
    }
    const korvane::ReadAt read = [&archive](std::uint64_t offset, char* data, std::size_t size) {
        std::size_t done = 0;
        std::uint64_t start = 0;
        for (const korvane::test::ArchivePiece& piece : archive) {
            const auto* bytes = std::get_if<QByteArray>(&piece);
            const std::uint64_t length =
                bytes ? std::uint64_t(bytes->size()) : std::uint64_t(std::get<qint64>(piece));
            while (done < size && offset + done < start + length) {
                const std::uint64_t at = offset + done - start;
                const std::size_t count =
                    std::size_t(qMin<std::uint64_t>(size - done, length - at));
                if (bytes)
                    std::memcpy(data + done, bytes->constData() + at, count);
                else
                    std::memset(data + done, 0, count);
                done += count;
            }
            start += length;
        }
        return std::optional<std::size_t>(done);
    };
    const auto size = std::uint64_t(korvane::test::ArchiveLength(archive));
    QCOMPARE(korvane::JudgeArchive(size, read, walk), verdict);
    // The sound ones are vouched for as they stream, never read back.
    QCOMPARE(walk.reachedDirectory(), !damaged);
}

QTEST_GUILESS_MAIN(TestZipStreamCheck)
#include "tst_zipstreamcheck.moc"
