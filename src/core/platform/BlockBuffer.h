#pragma once

#include <cstddef>
#include <memory>
#include <new>

namespace korvane::platform {

// The part file's unit: it is appended to in whole blocks of this size, from
// buffers aligned to it, so that they can go to the disk without the
// system's cache.
inline constexpr std::size_t kBlockSize = 4096;

// `size` rounded up to whole blocks.
constexpr std::size_t WholeBlocks(std::size_t size)
{
    return (size + kBlockSize - 1) / kBlockSize * kBlockSize;
}

struct BlockBufferDelete
{
    void operator()(char* buffer) const
    {
        ::operator delete[](buffer, std::align_val_t{kBlockSize});
    }
};

// Memory aligned to whole blocks, as direct and unbuffered files demand.
using BlockBuffer = std::unique_ptr<char[], BlockBufferDelete>;

inline BlockBuffer NewBlockBuffer(std::size_t size)
{
    return BlockBuffer(static_cast<char*>(::operator new[](size, std::align_val_t{kBlockSize})));
}

} // namespace korvane::platform
