/*
 * Builds a ZIP archive around 4294967295 zero bytes without holding them all in memory. ZerosCrc()
 * and the deflated data both come from one 64 MiB block, repeated by calculation or by copying.
 * LargestPlainEntry() puts a local header before the data and a directory after it; both must
 * carry the same method, CRC and sizes. CRC and deflated data are kept in statics, so later calls
 * reuse them.
 */
#include "LargestPlainEntry.h"

#include <QtEndian>
#include <stdexcept>
#include <zlib.h>

namespace korvane::test {
namespace {

// 63 whole blocks of kBlock fit in this, with 67108863 bytes left over: one byte short of a 64th
// block.
constexpr qint64 kSize = 0xffffffff;
// Zeros deflate in blocks of this many bytes, each flushed whole: every
// block's bytes are the same, so 4 GiB deflate in the time 64 MiB take.
constexpr qint64 kBlock = 64 * 1024 * 1024;

// Callers name T, since a bare literal would deduce int and always write four bytes.
template <typename T> void Put(QByteArray& out, T value)
{
    const T little = qToLittleEndian(value);
    out.append(reinterpret_cast<const char*>(&little), sizeof little);
}

// `zeros` zero bytes deflated raw, ended with `flush`.
QByteArray DeflatedZeros(qint64 zeros, int flush)
{
    // Negative window bits give raw deflate data, without zlib's own header and trailer, as a ZIP
    // entry holds it.
    z_stream stream{};
    if (deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    const QByteArray input(zeros, '\0');
    // The output must fit in a single deflate() call; the 64 bytes leave room for the flush
    // marker.
    QByteArray out(deflateBound(&stream, uLong(zeros)) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.constData()));
    stream.avail_in = uInt(input.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    const int result = deflate(&stream, flush);
    out.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    // Finishing must end the stream, while a flush leaves it open with Z_OK. Input left over means
    // that the output buffer was too small.
    if (result != (flush == Z_FINISH ? Z_STREAM_END : Z_OK) || stream.avail_in != 0)
        throw std::runtime_error("deflate failed");
    return out;
}

// Checksums one block, then joins that CRC to itself 63 times and adds the shorter rest, so 4 GiB
// are never read.
std::uint32_t ZerosCrc()
{
    const QByteArray block(kBlock, '\0');
    const uLong blockCrc =
        crc32(0, reinterpret_cast<const Bytef*>(block.constData()), uInt(kBlock));
    uLong crc = 0;
    for (qint64 done = 0; done + kBlock <= kSize; done += kBlock)
        crc = crc32_combine(crc, blockCrc, kBlock);
    const qint64 rest = kSize % kBlock;
    return std::uint32_t(crc32_combine(
        crc, crc32(0, reinterpret_cast<const Bytef*>(block.constData()), uInt(rest)), rest));
}

// Comes to 38 bytes: 30 fixed ones and the name. The sizes and CRC stand here, ahead of the data,
// so no data descriptor follows it.
QByteArray LocalHeader(std::uint16_t method, std::uint32_t crc, std::uint32_t compressedSize)
{
    QByteArray header;
    Put<std::uint32_t>(header, 0x04034b50);
    Put<std::uint16_t>(header, 20);
    Put<std::uint16_t>(header, 0);
    Put<std::uint16_t>(header, method);
    Put<std::uint32_t>(header, 0); // time and date
    Put<std::uint32_t>(header, crc);
    Put<std::uint32_t>(header, compressedSize);
    Put<std::uint32_t>(header, std::uint32_t(kSize));
    // The length of "disk.img"; it changes with the name, here and in Directory().
    Put<std::uint16_t>(header, 8);
    Put<std::uint16_t>(header, 0);
    return header + "disk.img";
}

// The directory and its end records. A directory beyond 4 GiB has its
// offset in the ZIP64 end record, as every writer puts it; the entry's own
// fields still need no ZIP64 field.
QByteArray Directory(std::uint16_t method, std::uint32_t crc, std::uint32_t compressedSize,
                     qint64 directoryOffset)
{
    QByteArray directory;
    Put<std::uint32_t>(directory, 0x02014b50);
    Put<std::uint16_t>(directory, 45);
    Put<std::uint16_t>(directory, 20);
    Put<std::uint16_t>(directory, 0);
    Put<std::uint16_t>(directory, method);
    Put<std::uint32_t>(directory, 0);
    Put<std::uint32_t>(directory, crc);
    Put<std::uint32_t>(directory, compressedSize);
    Put<std::uint32_t>(directory, std::uint32_t(kSize));
    Put<std::uint16_t>(directory, 8);
    for (int field = 0; field < 4; ++field)
        Put<std::uint16_t>(directory, 0); // extra, comment, disk, internal attributes
    Put<std::uint32_t>(directory, 0);
    Put<std::uint32_t>(directory, 0); // the local header's offset
    directory += "disk.img";
    // Taken before the end records are appended, as it covers the directory entry alone: 46 bytes
    // and the name, 54.
    const auto size = std::uint32_t(directory.size());
    // Equality counts too, because 0xffffffff itself is the marker. Stored, the offset is 38 +
    // 4294967295 = 4294967333, so the ZIP64 records are written; deflated, it is far below.
    const bool zip64 = directoryOffset >= qint64(0xffffffff);
    if (zip64) {
        const qint64 recordAt = directoryOffset + size;
        Put<std::uint32_t>(directory, 0x06064b50);
        // The record's length without its signature and this field: 56 - 12.
        Put<std::uint64_t>(directory, 44);
        Put<std::uint16_t>(directory, 45);
        Put<std::uint16_t>(directory, 45);
        Put<std::uint32_t>(directory, 0);
        Put<std::uint32_t>(directory, 0);
        Put<std::uint64_t>(directory, 1);
        Put<std::uint64_t>(directory, 1);
        Put<std::uint64_t>(directory, size);
        Put<std::uint64_t>(directory, std::uint64_t(directoryOffset));
        // The locator, which leads a reader from the plain end record back to the ZIP64 one at
        // recordAt.
        Put<std::uint32_t>(directory, 0x07064b50);
        Put<std::uint32_t>(directory, 0);
        Put<std::uint64_t>(directory, std::uint64_t(recordAt));
        Put<std::uint32_t>(directory, 1);
    }
    Put<std::uint32_t>(directory, 0x06054b50);
    Put<std::uint32_t>(directory, 0);
    Put<std::uint16_t>(directory, 1);
    Put<std::uint16_t>(directory, 1);
    Put<std::uint32_t>(directory, size);
    Put<std::uint32_t>(directory, zip64 ? 0xffffffff : std::uint32_t(directoryOffset));
    Put<std::uint16_t>(directory, 0);
    return directory;
}

} // namespace

PiecedArchive LargestPlainEntry(bool deflated, bool damaged)
{
    static const std::uint32_t crc = ZerosCrc();
    if (!deflated) {
        const QByteArray header = LocalHeader(0, crc, std::uint32_t(kSize));
        const QByteArray tail = Directory(0, crc, std::uint32_t(kSize), header.size() + kSize);
        if (!damaged)
            return {header, kSize, tail};
        // 2147483647 zeros, the changed byte and 2147483647 zeros again make up kSize, so the
        // sizes stay true and the CRC, still that of zeros, no longer matches.
        const qint64 before = kSize / 2;
        return {header, before, QByteArray(1, '\x04'), kSize - before - 1, tail};
    }
    static const QByteArray data = [] {
        // A full flush ends on a byte boundary and forgets earlier data, so copies of the block
        // can follow one another in one stream. The rest is finished, which marks the stream's
        // end.
        const QByteArray block = DeflatedZeros(kBlock, Z_FULL_FLUSH);
        QByteArray all;
        for (qint64 done = 0; done + kBlock <= kSize; done += kBlock)
            all += block;
        return all + DeflatedZeros(kSize % kBlock, Z_FINISH);
    }();
    QByteArray body = LocalHeader(8, crc, std::uint32_t(data.size()));
    const qsizetype dataAt = body.size();
    body += data;
    // Changes this call's copy; the static data stays whole for later calls.
    if (damaged)
        body[dataAt + data.size() / 2] = char(body[dataAt + data.size() / 2] ^ 0x10);
    return {body + Directory(8, crc, std::uint32_t(data.size()), body.size())};
}

qint64 ArchiveLength(const PiecedArchive& archive)
{
    qint64 length = 0;
    // A run of zeros counts by its number, without being generated.
    for (const ArchivePiece& piece : archive) {
        if (const auto* bytes = std::get_if<QByteArray>(&piece))
            length += bytes->size();
        else
            length += std::get<qint64>(piece);
    }
    return length;
}

} // namespace korvane::test
