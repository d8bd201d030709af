#include "BlockBuffer.h"
#include "StagingMemory.h"

#include <new>

namespace korvane::platform {

// Windows gives contiguous large pages only to accounts that may lock
// memory, which a user's normally cannot: the memory stays in small pages.
StagingMemory::StagingMemory(std::size_t size)
    : data_(static_cast<char*>(::operator new[](size, std::align_val_t{kBlockSize})))
{
}

StagingMemory::~StagingMemory()
{
    ::operator delete[](data_, std::align_val_t{kBlockSize});
}

} // namespace korvane::platform
