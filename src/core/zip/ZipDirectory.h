#pragma once

#include "ReadAt.h"
#include "ZipEntryDigest.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace korvane {

// What the central directory of a whole archive lists, as every common
// unpacker finds it.
struct ZipDirectory
{
    std::uint64_t entries = 0;
    // Of every listed entry, with the values the directory records for it.
    ZipEntryDigest digest;
    // False where a local header records another CRC-32 or other sizes than
    // the directory: some unpackers read the one, some the other, so one of
    // them meets data that does not match. A header written as a stream may
    // leave any of them zero, as its descriptor and the directory carry them.
    bool headersAgree = true;
};

// A listed entry with where its data begins, after its local header.
struct ZipListedEntry
{
    ZipEntryRecord record;
    std::uint64_t dataOffset = 0;
};

// Sees each listed entry, in the directory's order, once its local header
// has passed; false stops the reading, and nothing is returned.
using ZipDirectoryVisit = std::function<bool(std::uint64_t index, const ZipListedEntry& entry)>;

// The central directory of the `size` bytes that `read` reaches, where they
// hold a whole archive: the last end record, whose comment reaches exactly
// the end of the file; the ZIP64 end record and locator where there are
// any; a directory that ends where they begin and holds exactly the entries
// they count, all on one disk and in a version unpackers read; each entry's
// local header where the directory says, in the same method, name and
// encryption; and entries whose data does not overlap. An archive without
// entries is its end records alone. Nothing where they are not. A local
// header of an entry written as a stream may leave its CRC-32 and sizes
// out, or give only some of them: its descriptor and the directory carry
// them, and every unpacker reads them there. Only the end and the headers
// are read, never the entries' data.
std::optional<ZipDirectory> ReadZipDirectory(std::uint64_t size, const ReadAt& read,
                                             const ZipDirectoryVisit& visit);

} // namespace korvane
