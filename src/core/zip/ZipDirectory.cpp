#include "ZipDirectory.h"

#include "ReadWindow.h"
#include "ZipFormat.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane {
namespace {

using zip::Le16;
using zip::Le32;
using zip::Le64;

constexpr std::size_t kLongestComment = 0xffff;

// Where the directory is, as the end records say, and how far the archive
// stands from where its offsets say it is.
struct Extent
{
    std::uint64_t entries = 0;
    std::uint64_t offset = 0; // where the directory really begins
    std::uint64_t size = 0;
    std::uint64_t end = 0;   // where the end records begin
    std::uint64_t shift = 0; // added to every offset the archive records
};

// The last end record within the reach of the longest comment: unpackers
// search back from the end for its signature and read on from the last one
// they find, whatever follows its comment. An archive with a line of text, a
// signature block or a second archive's bytes behind it is read so, and one
// followed by a second archive is read as the second.
std::optional<std::uint64_t> EndRecord(std::uint64_t size, ReadWindow& file)
{
    if (size < zip::kEndSize)
        return std::nullopt;
    const std::uint64_t last = size - zip::kEndSize;
    // Most archives end with their end record and no comment: one small
    // read finds it. One whose comment should follow is cut short.
    if (const char* end = file.at(last, zip::kEndSize);
        end && Le32(end) == zip::kEnd && Le16(end + 20) == 0)
        return last;
    const std::uint64_t first = last - std::min<std::uint64_t>(last, kLongestComment);
    const char* tail = file.at(first, static_cast<std::size_t>(size - first));
    if (!tail)
        return std::nullopt;
    const std::string_view signature("PK\x05\x06", 4);
    const std::size_t found =
        std::string_view(tail, static_cast<std::size_t>(last - first) + 4).rfind(signature);
    if (found == std::string_view::npos)
        return std::nullopt;
    // A comment that runs past the end is a body cut short: 7-Zip and Go
    // refuse it.
    const std::uint64_t at = first + found;
    return Le16(tail + found + 20) <= size - at - zip::kEndSize ? std::optional(at) : std::nullopt;
}

// Whether an end record's 32-bit value stands for its ZIP64 one.
bool SameOrMarked(std::uint64_t value, std::uint64_t zip64Value, std::uint64_t marker)
{
    return value == zip64Value || value == marker;
}

// Where the ZIP64 end record that ends at the locator is: at the offset the
// locator records, or, in an archive with bytes put in front after it was
// written, as many bytes further on; nothing where it is not there.
std::optional<std::uint64_t> Zip64EndRecord(std::uint64_t recorded, std::uint64_t recordEnd,
                                            ReadWindow& file)
{
    // The record, with whatever it carries, ends at the locator.
    const auto endsThere = [&](std::uint64_t at) {
        const char* zip64 = at <= recordEnd ? file.at(at, zip::kZip64EndSize) : nullptr;
        if (!zip64 || Le32(zip64) != zip::kZip64End)
            return false;
        const std::uint64_t recordSize = Le64(zip64 + 4);
        return recordSize <= recordEnd - at && recordEnd - at - recordSize == 12;
    };
    if (endsThere(recorded))
        return recorded;
    // Moved, it is found where zipfile looks: right before the locator,
    // with nothing after its fixed fields.
    if (recordEnd >= zip::kZip64EndSize && recordEnd - zip::kZip64EndSize > recorded &&
        endsThere(recordEnd - zip::kZip64EndSize))
        return recordEnd - zip::kZip64EndSize;
    return std::nullopt;
}

std::optional<Extent> DirectoryExtent(std::uint64_t size, ReadWindow& file)
{
    const std::optional<std::uint64_t> endAt = EndRecord(size, file);
    if (!endAt)
        return std::nullopt;
    const char* end = file.at(*endAt, zip::kEndSize);
    if (!end)
        return std::nullopt;
    Extent extent{Le16(end + 10), Le32(end + 16), Le32(end + 12), *endAt};
    // Without ZIP64 records, an archive that says it is a later disk than
    // the first is one part of several: unzip warns that it is, 7-Zip asks
    // for the missing part. The disk the directory starts on no unpacker
    // holds against anything.
    const bool allOnThisDisk = Le16(end + 4) == 0 && Le16(end + 8) == extent.entries;

    const char* locator =
        *endAt >= zip::kZip64EndLocatorSize
            ? file.at(*endAt - zip::kZip64EndLocatorSize, zip::kZip64EndLocatorSize)
            : nullptr;
    const bool zip64Records = locator && Le32(locator) == zip::kZip64EndLocator;
    if (zip64Records) {
        const std::uint64_t recorded = Le64(locator + 8);
        // One disk, and the ZIP64 end record on it: zipfile refuses another
        // ("span multiple disks"), unzip fails and 7-Zip asks for the
        // missing part.
        const bool locatorOnOneDisk = Le32(locator + 4) == 0 && Le32(locator + 16) <= 1;
        const std::optional<std::uint64_t> zip64At =
            Zip64EndRecord(recorded, *endAt - zip::kZip64EndLocatorSize, file);
        const char* zip64 = zip64At ? file.at(*zip64At, zip::kZip64EndSize) : nullptr;
        if (!zip64)
            return std::nullopt;
        // Its values count. The 32-bit ones may say only that they do, or
        // must be the same: unzip reads those that are not the marker.
        const Extent zip64Extent{Le64(zip64 + 32), Le64(zip64 + 48), Le64(zip64 + 40), *zip64At};
        // A ZIP64 end record that says it is a later disk than the first
        // unzip and 7-Zip refuse, as they refuse such an end record.
        if (!locatorOnOneDisk || Le32(zip64 + 16) != 0 || Le64(zip64 + 24) != zip64Extent.entries ||
            !SameOrMarked(extent.entries, zip64Extent.entries, 0xffff) ||
            !SameOrMarked(extent.offset, zip64Extent.offset, zip::kInZip64Field) ||
            !SameOrMarked(extent.size, zip64Extent.size, zip::kInZip64Field))
            return std::nullopt;
        extent = zip64Extent;
        extent.shift = *zip64At - recorded;
    } else if (!allOnThisDisk) {
        return std::nullopt;
    }
    // The directory ends where the end records begin. Where it ends short of
    // them by as many bytes as the ZIP64 record moved, or by any number
    // where there is none, bytes were put before the archive after it was
    // written (a self-extractor's stub, a shell script): unzip, zipfile and
    // Go read its every offset that much further on.
    if (extent.offset > extent.end || extent.size > extent.end - extent.offset)
        return std::nullopt;
    const std::uint64_t shift = extent.end - extent.offset - extent.size;
    if (zip64Records && shift != extent.shift)
        return std::nullopt;
    // Bytes before the archive that begin with an entry of their own are a
    // first archive: 7-Zip and a stream's readers unpack that one, unzip
    // and zipfile the last.
    if (shift > 0) {
        const char* start = file.at(0, 4);
        if (!start || Le32(start) == zip::kLocalHeader)
            return std::nullopt;
    }
    extent.shift = shift;
    extent.offset += shift;
    return extent;
}

// The highest version of the format that unpackers read an entry of:
// Python's zipfile refuses a higher one, and so does unzip.
constexpr std::uint8_t kHighestVersion = 63;

// Whether each extra block fits in the extra field: unzip and bsdtar refuse
// one that reaches past its end, and Python's zipfile one in the directory.
// Every unpacker passes over a few bytes after the last block that are too
// few for another; a field of only such bytes bsdtar refuses unless they
// are zeros, the padding some aligning tools leave.
bool ExtraBlocksFit(std::string_view extra)
{
    if (extra.size() < 4)
        return extra.find_first_not_of('\0') == std::string_view::npos;
    while (extra.size() >= 4) {
        const std::size_t length = Le16(extra.data() + 2);
        if (length > extra.size() - 4)
            return false;
        extra.remove_prefix(4 + length);
    }
    return true;
}

// Whether `text` is UTF-8 as Python decodes it: no overlong forms, no
// surrogates, nothing past U+10FFFF.
bool IsUtf8(std::string_view text)
{
    for (std::size_t at = 0; at < text.size();) {
        const auto byte = [&text](std::size_t index) {
            return index < text.size() ? static_cast<unsigned char>(text[index]) : 0;
        };
        const unsigned char lead = byte(at);
        std::size_t length = 1;
        unsigned char low = 0x80; // the second byte's range
        unsigned char high = 0xbf;
        if (lead >= 0xc2 && lead <= 0xdf)
            length = 2;
        else if (lead >= 0xe0 && lead <= 0xef)
            length = 3, low = lead == 0xe0 ? 0xa0 : 0x80, high = lead == 0xed ? 0x9f : 0xbf;
        else if (lead >= 0xf0 && lead <= 0xf4)
            length = 4, low = lead == 0xf0 ? 0x90 : 0x80, high = lead == 0xf4 ? 0x8f : 0xbf;
        else if (lead >= 0x80)
            return false;
        if (length > 1 && (byte(at + 1) < low || byte(at + 1) > high))
            return false;
        for (std::size_t next = 2; next < length; ++next) {
            if (byte(at + next) < 0x80 || byte(at + next) > 0xbf)
                return false;
        }
        at += length;
    }
    return true;
}

// One directory entry's values; false where they cannot be read, or belong
// on another disk or in a version no unpacker reads, or its extra blocks do
// not fit, or its name is marked as UTF-8 and is not: Python's zipfile
// cannot open such an archive, and 7-Zip reports its headers broken.
bool ReadDirectoryEntry(const char* at, ZipEntryRecord& entry)
{
    entry.method = Le16(at + 10);
    entry.encrypted = (Le16(at + 8) & zip::kEncrypted) != 0;
    entry.crc = Le32(at + 16);
    entry.compressedSize = Le32(at + 20);
    entry.size = Le32(at + 24);
    entry.offset = Le32(at + 42);
    const std::uint16_t disk = Le16(at + 34);
    const std::size_t nameLength = Le16(at + 28);
    if ((Le16(at + 8) & zip::kUtf8Name) != 0 &&
        !IsUtf8(std::string_view(at + zip::kDirectoryHeaderSize, nameLength)))
        return false;
    // A directory's ZIP64 field holds only the values too large for their
    // 32-bit fields, in this order.
    const std::string_view extra(at + zip::kDirectoryHeaderSize + nameLength, Le16(at + 30));
    std::optional<std::string_view> zip64 = zip::Zip64Field(extra);
    if (static_cast<std::uint8_t>(at[6]) > kHighestVersion || !ExtraBlocksFit(extra) ||
        !zip::TakeZip64(zip64, entry.size) || !zip::TakeZip64(zip64, entry.compressedSize) ||
        !zip::TakeZip64(zip64, entry.offset))
        return false;
    return disk == 0 || (disk == 0xffff && zip64 && zip64->size() >= 4 && Le32(zip64->data()) == 0);
}

// Whether a local header's value agrees with the directory's: where the
// header was written as a stream, a zero stands for a value told later.
bool Agrees(std::uint64_t local, std::uint64_t listed, bool streamed)
{
    return local == listed || (streamed && local == 0);
}

// Where the entry's data begins, after its local header where the directory
// says it is; nothing where that header is not there, or not in the
// directory's method, name and encryption. Whether the header's own values
// agree is told apart.
std::optional<std::uint64_t> CheckLocalHeader(const ZipEntryRecord& entry, std::string_view name,
                                              std::uint64_t directoryOffset, ReadWindow& file,
                                              bool& agrees)
{
    if (entry.offset > directoryOffset || directoryOffset - entry.offset < zip::kLocalHeaderSize)
        return std::nullopt;
    const char* local = file.at(entry.offset, zip::kLocalHeaderSize);
    if (!local || Le32(local) != zip::kLocalHeader || Le16(local + 8) != entry.method)
        return std::nullopt;
    const std::size_t nameLength = Le16(local + 26);
    const std::size_t extraLength = Le16(local + 28);
    const std::size_t headerSize = zip::kLocalHeaderSize + nameLength + extraLength;
    const std::uint64_t dataAt = entry.offset + headerSize;
    if (dataAt > directoryOffset || entry.compressedSize > directoryOffset - dataAt)
        return std::nullopt;
    local = file.at(entry.offset, headerSize);
    // Some unpackers name the file after the one header, some after the
    // other, and Python's zipfile refuses an entry whose names differ; some
    // ask for a password where either header says so, some where the other.
    // zipfile cannot unpack an entry whose local header marks its name as
    // UTF-8 where it is not.
    const std::uint16_t flags = local ? Le16(local + 6) : 0;
    if (!local || std::string_view(local + zip::kLocalHeaderSize, nameLength) != name ||
        ((flags & zip::kEncrypted) != 0) != entry.encrypted ||
        ((flags & zip::kUtf8Name) != 0 && !IsUtf8(name)))
        return std::nullopt;
    const std::string_view extra(local + zip::kLocalHeaderSize + nameLength, extraLength);
    if (!ExtraBlocksFit(extra))
        return std::nullopt;
    const bool streamed = (flags & zip::kLengthAtEnd) != 0;
    std::uint64_t compressedSize = Le32(local + 18);
    std::uint64_t size = Le32(local + 22);
    // A streamed header's ZIP64 field may be left out with its sizes.
    const bool sizesKnown = zip::TakeLocalZip64Sizes(extra, compressedSize, size);
    agrees = (sizesKnown || streamed) && Agrees(Le32(local + 14), entry.crc, streamed) &&
             (!sizesKnown || (Agrees(compressedSize, entry.compressedSize, streamed) &&
                              Agrees(size, entry.size, streamed)));
    return dataAt;
}

// Where an entry lies, its local header on.
using Span = std::pair<std::uint64_t, std::uint64_t>;

// The directory entry at `at` with its local header, and where the next
// entry begins; nothing where either cannot be read.
std::optional<std::uint64_t> ReadListedEntry(const Extent& extent, std::uint64_t at,
                                             ReadWindow& file, ReadWindow& locals,
                                             ZipListedEntry& entry, bool& agrees)
{
    const char* header = at <= extent.end && extent.end - at >= zip::kDirectoryHeaderSize
                             ? file.at(at, zip::kDirectoryHeaderSize)
                             : nullptr;
    if (!header || Le32(header) != zip::kDirectoryHeader)
        return std::nullopt;
    const std::uint64_t headerSize =
        zip::kDirectoryHeaderSize + Le16(header + 28) + Le16(header + 30) + Le16(header + 32);
    if (extent.end - at < headerSize)
        return std::nullopt;
    header = file.at(at, static_cast<std::size_t>(headerSize));
    if (!header || !ReadDirectoryEntry(header, entry.record) ||
        entry.record.offset > extent.offset - extent.shift)
        return std::nullopt;
    entry.record.offset += extent.shift;
    const std::string_view name(header + zip::kDirectoryHeaderSize, Le16(header + 28));
    const std::optional<std::uint64_t> dataAt =
        CheckLocalHeader(entry.record, name, extent.offset, locals, agrees);
    if (!dataAt)
        return std::nullopt;
    entry.dataOffset = *dataAt;
    return at + headerSize;
}

// The spans of the first `count` entries, read again.
std::optional<std::vector<Span>> EarlierSpans(const Extent& extent, std::uint64_t count,
                                              ReadWindow& file, ReadWindow& locals)
{
    std::vector<Span> spans;
    spans.reserve(static_cast<std::size_t>(extent.entries));
    std::uint64_t at = extent.offset;
    for (std::uint64_t index = 0; index < count; ++index) {
        ZipListedEntry entry;
        bool agrees = true;
        const std::optional<std::uint64_t> next =
            ReadListedEntry(extent, at, file, locals, entry, agrees);
        if (!next)
            return std::nullopt;
        spans.emplace_back(entry.record.offset, entry.dataOffset + entry.record.compressedSize);
        at = *next;
    }
    return spans;
}

} // namespace

std::optional<ZipDirectory> ReadZipDirectory(std::uint64_t size, const ReadAt& read,
                                             const ZipDirectoryVisit& visit)
{
    // The directory is read in long pieces; local headers lie apart, each
    // in a page of its own unless entries are small.
    ReadWindow file(size, read, 256 * 1024);
    ReadWindow locals(size, read, 4096);
    const std::optional<Extent> extent = DirectoryExtent(size, file);
    if (!extent)
        return std::nullopt;
    // Without entries, anything at all before the end record would pass for
    // an empty archive.
    if (extent->entries == 0)
        return extent->end == 0 ? std::optional(ZipDirectory{}) : std::nullopt;
    // Each entry takes a directory header at least: a count the directory
    // cannot hold is refused before anything is sized by it.
    if (extent->entries > extent->size / zip::kDirectoryHeaderSize)
        return std::nullopt;

    // Entries that share their data are how a small archive claims to hold
    // far more than it does; no archiver writes them. Where the directory
    // lists its entries in the order they lie, as archivers write it, each
    // only has to begin where the one before it ends, and nothing is kept
    // per entry; from the first entry out of that order on, every entry's
    // span is kept and sorted.
    ZipDirectory directory;
    std::optional<std::vector<Span>> spans;
    std::uint64_t lastEnd = 0;
    std::uint64_t at = extent->offset;
    for (std::uint64_t index = 0; index < extent->entries; ++index) {
        ZipListedEntry entry;
        bool agrees = true;
        const std::optional<std::uint64_t> next =
            ReadListedEntry(*extent, at, file, locals, entry, agrees);
        if (!next || !visit(index, entry))
            return std::nullopt;
        at = *next;
        directory.headersAgree = directory.headersAgree && agrees;
        directory.digest.add(entry.record);
        const Span span(entry.record.offset, entry.dataOffset + entry.record.compressedSize);
        if (!spans && span.first < lastEnd) {
            spans = EarlierSpans(*extent, index, file, locals);
            if (!spans)
                return std::nullopt;
        }
        if (spans)
            spans->push_back(span);
        else
            lastEnd = span.second;
    }
    if (at != extent->end)
        return std::nullopt;
    if (spans) {
        std::sort(spans->begin(), spans->end());
        for (std::size_t index = 1; index < spans->size(); ++index) {
            if ((*spans)[index].first < (*spans)[index - 1].second)
                return std::nullopt;
        }
    }
    directory.entries = extent->entries;
    return directory;
}

} // namespace korvane
