#pragma once

// libzip's opinion of an archive, as a second one beside Korvane's checks:
// whether it opens, with ZIP_CHECKCONS and without, and whether it reads
// every stored, deflated and bzip2 entry that the directory lists to its
// end, matching its CRC-32 and size, without an error. It is asked about the
// archive that the unpackers read, laid out as libzip reads it (see
// ArchivePlacement.h), and what it does not look at is looked at here.

#include "ArchivePlacement.h"
#include "FuzzCheck.h"
#include "ListedEntries.h"
#include "zip/ZipFormat.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>
#include <zip.h>
#include <zlib.h>

struct ArchiveDiscard
{
    void operator()(zip_t* archive) const { zip_discard(archive); }
};

struct FileClose
{
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

struct InflateEnd
{
    void operator()(z_stream* stream) const
    {
        inflateEnd(stream);
        delete stream;
    }
};

struct SecondOpinion
{
    bool opened = false;         // without ZIP_CHECKCONS, as unpackers open archives
    bool openedStrictly = false; // with it: every local header agrees with its directory entry
    bool readableEntriesRead = true;
    // A listed entry that Korvane reads and libzip cannot: LZMA, which
    // libzip 1.7.3 decodes as an .lzma file, whose header ZIP's is not, or
    // bzip2 where it was built without it. Damage there is Korvane's word
    // alone.
    bool unreadableEntryListed = false;
    // A shape that may be refused on purpose though libzip opens it: without
    // entries, bytes before the end record; a first archive before the one
    // whose end record counts; entries that share bytes; an
    // entry on another disk or in a version unpackers refuse; ZIP64 end
    // records that disagree with the end record; or headers that disagree
    // on whether an entry is encrypted. The raw scans behind some of it may
    // take bytes inside data for records, so it only ever allows a refusal.
    bool refusedOnPurpose = false;
    // More than one end record where libzip looks for them: libzip weighs
    // them by its own consistency check, and with equal claims takes the
    // first, where unpackers take the last; so it may read another
    // directory, or open none where an earlier record leads nowhere.
    bool endRecordsAmbiguous = false;
};

// Whether the deflate stream that libzip hands over raw for entry `index`
// ends, with its final block, within the entry's data, and makes no more
// than `size` bytes. libzip takes data that stops before a final block
// (even none at all) for a whole entry where it makes the recorded bytes;
// unzip, bsdtar and 7-Zip call it a data error, as Korvane does.
inline bool DeflateStreamEnds(zip_t* archive, zip_uint64_t index, zip_uint64_t size)
{
    std::unique_ptr<zip_file_t, FileClose> file(zip_fopen_index(archive, index, ZIP_FL_COMPRESSED));
    auto fresh = std::make_unique<z_stream>();
    if (!file || inflateInit2(fresh.get(), -MAX_WBITS) != Z_OK)
        return false;
    std::unique_ptr<z_stream, InflateEnd> stream(fresh.release());
    std::array<Bytef, 16 * 1024> input;
    std::array<Bytef, 64 * 1024> output;
    zip_uint64_t produced = 0;
    for (zip_int64_t got; (got = zip_fread(file.get(), input.data(), input.size())) > 0;) {
        stream->next_in = input.data();
        stream->avail_in = static_cast<uInt>(got);
        do {
            stream->next_out = output.data();
            stream->avail_out = static_cast<uInt>(output.size());
            const int result = inflate(stream.get(), Z_NO_FLUSH);
            produced += output.size() - stream->avail_out;
            if (produced > size ||
                (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR))
                return false;
            if (result == Z_STREAM_END)
                return true;
        } while (stream->avail_in > 0 || stream->avail_out == 0);
    }
    return false;
}

// Whether libzip reads entry `index` to its end without an error, and to no
// more than its recorded size: the one an unpacker would write. Its CRC-32
// is held against the bytes here too: libzip leaves it unchecked where the
// entry makes no bytes, and unzip, zipfile and 7-Zip call a CRC-32 other
// than zero a bad one there, as Korvane does.
inline bool ReadsToItsEnd(zip_t* archive, zip_uint64_t index, const zip_stat_t& stat)
{
    std::unique_ptr<zip_file_t, FileClose> file(zip_fopen_index(archive, index, 0));
    if (!file)
        return false;
    std::array<char, 64 * 1024> buffer;
    zip_uint64_t total = 0;
    uLong crc = crc32(0, nullptr, 0);
    for (zip_int64_t got; (got = zip_fread(file.get(), buffer.data(), buffer.size())) != 0;) {
        if (got < 0)
            return false;
        total += static_cast<zip_uint64_t>(got);
        if (total > stat.size)
            return false;
        crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(got));
    }
    return total == stat.size && crc == stat.crc &&
           (stat.comp_method != ZIP_CM_DEFLATE || DeflateStreamEnds(archive, index, stat.size));
}

inline std::unique_ptr<zip_t, ArchiveDiscard> OpenWithLibzip(const uint8_t* data, size_t size,
                                                             int flags)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(data, size, 0, &error);
    std::unique_ptr<zip_t, ArchiveDiscard> archive;
    if (source) {
        archive.reset(zip_open_from_source(source, ZIP_RDONLY | flags, &error));
        if (!archive)
            zip_source_free(source);
    }
    zip_error_fini(&error);
    return archive;
}

// Where the archive's end records have ZIP64 records before them that count
// more than one disk or name another, that do not meet, or whose values differ from its own
// where those are not the marker: unzip reads the 32-bit ones, libzip the
// ZIP64 ones.
inline bool Zip64EndDisagrees(std::string_view bytes, std::size_t end)
{
    if (end < 20)
        return false;
    const std::size_t locator = end - 20;
    if (bytes.substr(locator, 4) != std::string_view("PK\x06\x07", 4))
        return false;
    const auto at = [bytes](std::uint64_t offset) { return bytes.data() + offset; };
    // Python's zipfile refuses an archive that the locator spreads over
    // disks, or whose ZIP64 end record it puts on another disk.
    if (korvane::zip::Le32(at(locator + 4)) != 0 || korvane::zip::Le32(at(locator + 16)) > 1)
        return true;
    const std::uint64_t record = korvane::zip::Le64(at(locator + 8));
    if (record > locator || locator - record < 56 ||
        bytes.substr(record, 4) != std::string_view("PK\x06\x06", 4))
        return false;
    // unzip and 7-Zip refuse a ZIP64 end record that says it is a later
    // disk than the first; libzip does not look.
    if (korvane::zip::Le32(at(record + 16)) != 0)
        return true;
    // zipfile looks for the ZIP64 end record right before the locator.
    if (record + 12 + korvane::zip::Le64(at(record + 4)) != locator)
        return true;
    const auto differs = [&](std::uint64_t value, std::uint64_t zip64, std::uint64_t marker) {
        return value != zip64 && value != marker;
    };
    return differs(korvane::zip::Le16(at(end + 10)), korvane::zip::Le64(at(record + 32)), 0xffff) ||
           differs(korvane::zip::Le32(at(end + 12)), korvane::zip::Le64(at(record + 40)),
                   0xffffffff) ||
           differs(korvane::zip::Le32(at(end + 16)), korvane::zip::Le64(at(record + 48)),
                   0xffffffff);
}

// Whether two listed entries share bytes, each from its local header to the
// end of its data: unzip refuses such an archive ("overlapped components"),
// and so does Python's zipfile ("Overlapped entries"), as Korvane does on
// purpose; libzip reads each entry on its own.
inline bool EntriesOverlap(std::string_view bytes, std::size_t end)
{
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
    for (const ListedEntry& entry : ListedEntries(bytes, end)) {
        const std::uint64_t local = entry.offset;
        if (local > bytes.size() || bytes.size() - local < 30)
            continue;
        const char* header = bytes.data() + local;
        const std::uint64_t headerSize =
            30 + std::uint64_t(korvane::zip::Le16(header + 26)) + korvane::zip::Le16(header + 28);
        spans.emplace_back(local, local + headerSize + entry.compressedSize);
    }
    std::sort(spans.begin(), spans.end());
    for (std::size_t index = 1; index < spans.size(); ++index) {
        if (spans[index].first < spans[index - 1].second)
            return true;
    }
    return false;
}

// Whether `holds` is true of a directory record anywhere in the input,
// given its offset; a signature inside data counts too.
template <typename Predicate> bool AnyDirectoryRecord(std::string_view bytes, Predicate holds)
{
    for (size_t at = bytes.find("PK\x01\x02");
         at != std::string_view::npos && bytes.size() - at >= 46;
         at = bytes.find("PK\x01\x02", at + 1)) {
        if (holds(at))
            return true;
    }
    return false;
}

// Whether a directory record anywhere in the input puts its entry on
// another disk or in a version of the format that unpackers refuse, which
// libzip does not look at.
inline bool ListsEntryUnpackersRefuse(std::string_view bytes)
{
    return AnyDirectoryRecord(bytes, [bytes](std::size_t at) {
        return static_cast<unsigned char>(bytes[at + 6]) > 63 || bytes[at + 34] != 0 ||
               bytes[at + 35] != 0;
    });
}

// Whether a directory record anywhere in the input and the local header it
// points at disagree on whether the entry is encrypted: some unpackers ask
// for a password, some do not, and libzip does not compare the two.
inline bool EncryptionFlagsDisagree(std::string_view bytes)
{
    return AnyDirectoryRecord(bytes, [bytes](std::size_t at) {
        const std::uint64_t local = korvane::zip::Le32(bytes.data() + at + 42);
        return local <= bytes.size() - 30 &&
               bytes.substr(local, 4) == std::string_view("PK\x03\x04", 4) &&
               ((bytes[at + 8] ^ bytes[local + 6]) & 1) != 0;
    });
}

inline SecondOpinion AskLibzip(const uint8_t* data, size_t size)
{
    SecondOpinion opinion;
    // libzip takes an empty source for a new archive; an empty answer is no
    // package.
    if (size == 0)
        return opinion;
    const ArchivePlacement placed =
        PlaceArchive(std::string_view(reinterpret_cast<const char*>(data), size));
    const std::string_view bytes = placed.bytes;
    const auto* archiveData = reinterpret_cast<const uint8_t*>(bytes.data());
    const std::string_view tail =
        bytes.substr(bytes.size() - std::min<size_t>(bytes.size(), 65557));
    const size_t firstEnd = tail.find("PK\x05\x06");
    opinion.endRecordsAmbiguous = firstEnd != std::string_view::npos &&
                                  tail.find("PK\x05\x06", firstEnd + 1) != std::string_view::npos;
    // As Korvane opens it: with ZIP_CHECKCONS, libzip takes the last end
    // record, as unpackers do; without it, the first that reads.
    std::unique_ptr<zip_t, ArchiveDiscard> archive =
        OpenWithLibzip(archiveData, bytes.size(), ZIP_CHECKCONS);
    opinion.openedStrictly = archive != nullptr;
    if (!archive)
        archive = OpenWithLibzip(archiveData, bytes.size(), 0);
    if (!archive)
        return opinion;
    opinion.opened = true;
    const zip_int64_t entries = zip_get_num_entries(archive.get(), 0);
    const std::string_view start = bytes.substr(0, 4);
    // An archive without entries is its end records alone, with nothing
    // before them, not even bytes its offsets leave out.
    const bool emptyAfterBytes = entries == 0 && (placed.leadingBytes > 0 ||
                                                  (start != "PK\x05\x06" && start != "PK\x06\x06"));
    opinion.refusedOnPurpose = emptyAfterBytes || placed.archiveBefore ||
                               ListsEntryUnpackersRefuse(bytes) || EncryptionFlagsDisagree(bytes) ||
                               (placed.end && (Zip64EndDisagrees(bytes, *placed.end) ||
                                               EntriesOverlap(bytes, *placed.end)));
    for (zip_int64_t index = 0; index < entries; ++index) {
        zip_stat_t stat;
        FUZZ_CHECK(zip_stat_index(archive.get(), zip_uint64_t(index), 0, &stat) == 0);
        if (stat.encryption_method != ZIP_EM_NONE)
            continue;
        if (stat.comp_method == ZIP_CM_LZMA ||
            (stat.comp_method == ZIP_CM_BZIP2 &&
             !zip_compression_method_supported(ZIP_CM_BZIP2, 0))) {
            opinion.unreadableEntryListed = true;
            continue;
        }
        if (stat.comp_method != ZIP_CM_STORE && stat.comp_method != ZIP_CM_DEFLATE &&
            stat.comp_method != ZIP_CM_BZIP2)
            continue;
        if (!ReadsToItsEnd(archive.get(), zip_uint64_t(index), stat))
            opinion.readableEntriesRead = false;
    }
    return opinion;
}
