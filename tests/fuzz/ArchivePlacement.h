#pragma once

// The archive that the unpackers read in a body, laid out so that libzip
// reads it too. libzip 1.7.3 refuses three shapes that unzip, Python's
// zipfile, bsdtar, Go and 7-Zip read, and Korvane with them; the second
// opinion asks libzip about the same archive in a shape it does read:
// - bytes after the end record's comment (a line of text, a signature
//   block): unpackers take the last end record within reach of the longest
//   comment, whatever follows it, so those bytes are cut off. A comment that
//   runs past the end leaves the body as it is: 7-Zip and Go refuse it.
// - bytes put before the archive after it was written (a shell script, an
//   unzipsfx stub before `zip -A`): where the directory ends short of the
//   end record by some bytes, or the ZIP64 end record sits right before its
//   locator rather than where the locator says, unzip, zipfile and Go read
//   every offset that much further on; libzip reads them as they stand, so
//   those first bytes are cut off.
// - an extra field whose blocks leave one to three bytes after them, too
//   few for another block: unzip, zipfile, bsdtar, Go and 7-Zip pass over
//   them, libzip refuses a directory record with any but zeros there, which
//   it takes for padding; so they become zeros. (A field of only one to
//   three bytes stays: bsdtar refuses it unless it is zeros.)
// - an end record that names another disk than its own as the one the
//   directory starts on: no unpacker holds that number against anything
//   where there is but one disk, libzip refuses it; so it becomes 0 where
//   the record's own disk number is 0 and no ZIP64 records follow.
// - a directory record's ZIP64 extra field that holds more than the values
//   the record leaves to it: unzip, zipfile and Go take the values they
//   need and pass over the rest, libzip refuses the archive unless the
//   rest repeats the record's values. Where they all fit in 32 bits, they are
//   put in the record itself (and a disk number of 0 in its own field), so
//   that libzip needs nothing from the field.
// - an entry in the WinZip AES method: libzip refuses the whole archive
//   where its AES extra field is missing or not one it knows, where unzip,
//   zipfile and 7-Zip list the entry and only cannot unpack it, as Korvane
//   reads neither. Its method becomes one libzip does not know either.
// - a 32-bit size or offset of 0xFFFFFFFF in an entry without a ZIP64
//   extra field: unpackers take it as it stands, libzip refuses the
//   archive. Below 4 MB no entry reaches 4 GiB (deflate makes at most 1032
//   bytes of one), so 0xFFFFFFFE is as far out of reach and libzip judges
//   the entry with it.
// Nothing else changes, so libzip's word on the laid-out archive is its
// word on what the unpackers read.

#include "ListedEntries.h"
#include "zip/ZipFormat.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

inline constexpr std::uint16_t kWinZipAes = 99;

struct ArchivePlacement
{
    std::string bytes;              // the archive, laid out for libzip
    std::optional<std::size_t> end; // of its end record, where it has one
    std::uint64_t leadingBytes = 0; // cut off its front
    // Whether those bytes begin with an entry of their own: a first
    // archive, which 7-Zip unpacks where unzip and zipfile unpack the last,
    // so Korvane refuses it on purpose.
    bool archiveBefore = false;
};

// Where the last end record within reach of the longest comment begins.
inline std::optional<std::size_t> LastEndRecord(std::string_view bytes)
{
    if (bytes.size() < 22)
        return std::nullopt;
    const std::size_t last = bytes.size() - 22;
    const std::size_t first = last - std::min<std::size_t>(last, 0xffff);
    const std::size_t found = bytes.substr(first, last - first + 4).rfind("PK\x05\x06");
    if (found == std::string_view::npos)
        return std::nullopt;
    return first + found;
}

// How many bytes were put before the archive whose end record is at `end`.
inline std::uint64_t LeadingBytes(std::string_view bytes, std::size_t end)
{
    using korvane::zip::Le32;
    using korvane::zip::Le64;
    if (end >= 20 && bytes.substr(end - 20, 4) == std::string_view("PK\x06\x07", 4)) {
        const std::size_t locator = end - 20;
        const std::uint64_t recorded = Le64(bytes.data() + locator + 8);
        const auto endsAtLocator = [&](std::uint64_t at) {
            return at <= locator && locator - at >= 56 &&
                   bytes.substr(static_cast<std::size_t>(at), 4) ==
                       std::string_view("PK\x06\x06", 4) &&
                   Le64(bytes.data() + at + 4) == locator - at - 12;
        };
        if (endsAtLocator(recorded) || locator < 56 || locator - 56 <= recorded ||
            !endsAtLocator(locator - 56))
            return 0;
        return locator - 56 - recorded;
    }
    const std::uint64_t directoryEnd =
        std::uint64_t(Le32(bytes.data() + end + 16)) + Le32(bytes.data() + end + 12);
    return directoryEnd < end ? end - directoryEnd : 0;
}

// Zeros for the bytes that the extra field at `at` leaves after its last
// whole block, where it has one and they are too few for another.
inline void ZeroBytesAfterExtraBlocks(std::string& bytes, std::size_t at, std::size_t length)
{
    if (at > bytes.size() || length > bytes.size() - at)
        return;
    std::size_t offset = 0;
    while (length - offset >= 4) {
        const std::size_t block = korvane::zip::Le16(bytes.data() + at + offset + 2);
        if (block > length - offset - 4)
            return;
        offset += 4 + block;
    }
    if (offset > 0)
        std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(at + offset), length - offset,
                    '\0');
}

inline ArchivePlacement PlaceArchive(std::string_view input)
{
    ArchivePlacement placed{std::string(input), LastEndRecord(input), 0};
    if (!placed.end)
        return placed;
    const std::size_t end = *placed.end;
    const std::size_t comment = korvane::zip::Le16(input.data() + end + 20);
    if (comment > input.size() - end - 22)
        return placed;
    placed.leadingBytes = LeadingBytes(input, end);
    placed.archiveBefore =
        placed.leadingBytes > 0 && input.substr(0, 4) == std::string_view("PK\x03\x04", 4);
    placed.bytes = input.substr(placed.leadingBytes, end + 22 + comment - placed.leadingBytes);
    *placed.end -= placed.leadingBytes;
    char* record = placed.bytes.data() + *placed.end;
    const bool zip64 =
        *placed.end >= 20 && korvane::zip::Le32(record - 20) == korvane::zip::kZip64EndLocator;
    if (!zip64 && korvane::zip::Le16(record + 4) == 0)
        std::fill_n(record + 6, 2, '\0');

    // Below 4 MB, no entry reaches 4 GiB.
    const bool markersOutOfReach = placed.bytes.size() < 4'000'000;
    const auto unmark = [&placed, markersOutOfReach](std::size_t at) {
        if (markersOutOfReach &&
            korvane::zip::Le32(placed.bytes.data() + at) == korvane::zip::kInZip64Field)
            placed.bytes[at] = '\xfe';
    };
    for (const ListedEntry& entry : ListedEntries(placed.bytes, *placed.end)) {
        const char* record = placed.bytes.data() + entry.record;
        ZeroBytesAfterExtraBlocks(placed.bytes, entry.record + 46 + korvane::zip::Le16(record + 28),
                                  korvane::zip::Le16(record + 30));
        if (!entry.zip64Field) {
            for (const std::size_t field : {20, 24, 42})
                unmark(entry.record + field);
        } else if (entry.zip64Whole) {
            // All of them or none: libzip reads the field for whatever is
            // still marked, and refuses it where more is left over.
            const std::array<std::pair<std::size_t, std::uint64_t>, 3> fields{
                {{24, entry.size}, {20, entry.compressedSize}, {42, entry.offset}}};
            char* record = placed.bytes.data() + entry.record;
            const auto marked = [record](std::size_t field) {
                return korvane::zip::Le32(record + field) == korvane::zip::kInZip64Field;
            };
            const bool diskMarked = korvane::zip::Le16(record + 34) == 0xffff;
            const bool allFit =
                (!diskMarked || entry.disk == 0) &&
                std::all_of(fields.begin(), fields.end(), [&marked](const auto& field) {
                    return !marked(field.first) || field.second < korvane::zip::kInZip64Field;
                });
            if (allFit) {
                for (const auto& [field, value] : fields) {
                    if (marked(field))
                        for (int byte = 0; byte < 4; ++byte)
                            record[field + byte] = static_cast<char>(value >> (8 * byte));
                }
                if (diskMarked)
                    std::fill_n(record + 34, 2, '\0');
            }
        }
        const auto unknownMethod = [&placed](std::size_t at) {
            if (korvane::zip::Le16(placed.bytes.data() + at) == kWinZipAes)
                placed.bytes[at] = static_cast<char>(kWinZipAes - 1);
        };
        unknownMethod(entry.record + 10);
        const std::uint64_t local = entry.offset;
        if (local > placed.bytes.size() || placed.bytes.size() - local < 30 ||
            placed.bytes.compare(static_cast<std::size_t>(local), 4, "PK\x03\x04", 4) != 0)
            continue;
        unknownMethod(static_cast<std::size_t>(local) + 8);
        const std::size_t extraAt = static_cast<std::size_t>(local) + 30 +
                                    korvane::zip::Le16(placed.bytes.data() + local + 26);
        const std::size_t extraLength = korvane::zip::Le16(placed.bytes.data() + local + 28);
        if (extraAt > placed.bytes.size() || extraLength > placed.bytes.size() - extraAt)
            continue;
        ZeroBytesAfterExtraBlocks(placed.bytes, extraAt, extraLength);
        if (!korvane::zip::Zip64Field(
                std::string_view(placed.bytes).substr(extraAt, extraLength))) {
            for (const std::size_t field : {18, 22})
                unmark(static_cast<std::size_t>(local) + field);
        }
    }
    return placed;
}
