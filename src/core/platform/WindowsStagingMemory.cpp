#include "BlockBuffer.h"
#include "StagingMemory.h"

namespace korvane::platform {

// Windows gives contiguous large pages only to accounts that may lock
// memory, which a user's normally cannot: the memory stays in small pages.
StagingMemory::StagingMemory(std::size_t size) : data_(NewBlockBuffer(size).release()) {}

StagingMemory::~StagingMemory()
{
    BlockBufferDelete{}(data_);
}

} // namespace korvane::platform
