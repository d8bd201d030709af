#pragma once

#include "ReadAt.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvane {

// Small reads at any offset of a file, served from a window of it read in
// one piece: an archive's headers are a few bytes each, and a directory of
// 70,000 entries takes a few hundred reads instead of hundreds of thousands.
class ReadWindow
{
public:
    // Reads at least `windowSize` bytes at a time: as much as the reads that
    // follow may use, since every one of them costs the disk a request.
    ReadWindow(std::uint64_t size, const ReadAt& read, std::size_t windowSize)
        : size_(size), read_(read), windowSize_(windowSize)
    {
    }

    // `length` bytes at `offset`, valid until the next call; nullptr where
    // they reach past the end or cannot be read (then failed() says which).
    const char* at(std::uint64_t offset, std::size_t length);
    // Whether a read of the file itself failed.
    bool failed() const { return failed_; }

private:
    std::uint64_t size_;
    const ReadAt& read_;
    std::size_t windowSize_;
    std::vector<char> window_;
    std::uint64_t start_ = 0;
    bool failed_ = false;
};

} // namespace korvane
