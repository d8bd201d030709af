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

} // namespace korvane
