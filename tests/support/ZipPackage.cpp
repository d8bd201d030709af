/*
 * Builds a ZIP archive by appending its records in order: a local header followed by the name and
 * content, the central directory, and the end record that says where the directory lies. The
 * checksum is computed first, because it stands in the header ahead of the content.
 * RandomZipPackage only supplies the content for this, while ZipFixture reads a ready archive from
 * disk.
 */
#include "ZipPackage.h"

#include "BuildFile.h"

#include <QFile>
#include <QRandomGenerator>
#include <QtEndian>
#include <array>

namespace korvane::test {
namespace {

// The CRC-32 that ZIP uses, taken a byte at a time through a table that the first call builds.
// Empty data gives 0, since the two inversions cancel out.
std::uint32_t Crc32(const QByteArray& data)
{
    static const auto table = [] {
        std::array<std::uint32_t, 256> entries{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            entries[n] = c;
        }
        return entries;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char byte : data)
        crc = table[(crc ^ static_cast<std::uint8_t>(byte)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

void Put16(QByteArray& out, std::uint16_t value)
{
    const std::uint16_t little = qToLittleEndian(value);
    out.append(reinterpret_cast<const char*>(&little), sizeof little);
}

// Writes the low byte first on any machine: 0x04034B50 becomes 50 4B 03 04, which begins with the
// letters "PK".
void Put32(QByteArray& out, std::uint32_t value)
{
    const std::uint32_t little = qToLittleEndian(value);
    out.append(reinterpret_cast<const char*>(&little), sizeof little);
}

} // namespace

QByteArray ZipPackage(const QByteArray& content, const QByteArray& entryName)
{
    // Sizes and offsets up to 4 GiB: no test package comes near that.
    Q_ASSERT(content.size() < 0xFFFF0000);
    const std::uint32_t crc = Crc32(content);
    const auto size = static_cast<std::uint32_t>(content.size());
    const auto nameSize = static_cast<std::uint16_t>(entryName.size());

    QByteArray archive;
    // The fixed parts take 30, 46 and 22 bytes, 98 together, so 128 leaves room to spare and the
    // appends need not reallocate.
    archive.reserve(content.size() + 2 * entryName.size() + 128);
    // Local header: version 1.0, no flags, stored, a fixed time.
    Put32(archive, 0x04034B50);
    for (const std::uint16_t field : {10, 0, 0, 0, 0x21})
        Put16(archive, field);
    Put32(archive, crc);
    // The compressed size comes first, then the uncompressed one; they are equal because the entry
    // is stored.
    Put32(archive, size);
    Put32(archive, size);
    Put16(archive, nameSize);
    Put16(archive, 0);
    archive += entryName;
    archive += content;

    const auto directoryOffset = static_cast<std::uint32_t>(archive.size());
    Put32(archive, 0x02014B50);
    for (const std::uint16_t field : {10, 10, 0, 0, 0, 0x21})
        Put16(archive, field);
    Put32(archive, crc);
    Put32(archive, size);
    Put32(archive, size);
    for (const std::uint16_t field :
         {nameSize, std::uint16_t(0), std::uint16_t(0), std::uint16_t(0), std::uint16_t(0)})
        Put16(archive, field);
    Put32(archive, 0); // external attributes
    Put32(archive, 0); // the local header's offset
    archive += entryName;
    // With 100 bytes of content and the 11-byte name "payload.bin", the directory starts at 30 +
    // 11 + 100 = 141 and is 46 + 11 = 57 bytes long. It must be measured before the end record is
    // appended.
    const auto directorySize = static_cast<std::uint32_t>(archive.size()) - directoryOffset;

    Put32(archive, 0x06054B50);
    // Two disk numbers, then the entry count on this disk and in total.
    for (const std::uint16_t field : {0, 0, 1, 1})
        Put16(archive, field);
    Put32(archive, directorySize);
    Put32(archive, directoryOffset);
    Put16(archive, 0); // no comment
    return archive;
}

QByteArray RandomZipPackage(qsizetype contentSize)
{
    QByteArray content(contentSize, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(content.data()),
                                          contentSize / sizeof(quint32));
    return ZipPackage(content);
}

QByteArray ZipFixture(const QString& name)
{
    QFile file(BuildFile("fixtures/zip/") + '/' + name + ".zip");
    // A missing fixture ends the whole test program, not just the current test.
    if (!file.open(QIODevice::ReadOnly))
        qFatal("no ZIP fixture %s", qPrintable(file.fileName()));
    return file.readAll();
}

} // namespace korvane::test
