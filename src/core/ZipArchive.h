#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace korvane {

// Reads up to `size` bytes at `offset` into `data`: how many it read, fewer
// only at the end of the file, or nothing when the file cannot be read.
using ReadAt =
    std::function<std::optional<std::size_t>(std::uint64_t offset, char* data, std::size_t size)>;

// How many entries the `size` bytes that `read` reaches hold, where they are
// a whole ZIP archive: an end record whose comment reaches exactly the end of
// the file, the ZIP64 end record and locator where there are any, a central
// directory that is complete and agrees with the end record, and each
// entry's local header where the directory says it is; an archive without
// entries is its end records alone. Nothing where they are not. Only the end
// and the headers are read, never the entries' data, so a large package is
// checked in milliseconds.
std::optional<std::uint64_t> WholeZipArchiveEntries(std::uint64_t size, const ReadAt& read);

} // namespace korvane
