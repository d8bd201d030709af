#pragma once

#include <cstddef>

namespace korvane::platform {

// The memory a download's body is staged in on its way to the disk: aligned
// to whole blocks (kBlockSize), as direct and unbuffered files demand, and,
// where the system can, physically contiguous. A direct write from scattered
// pages carries one piece per page, more than a disk takes in one request,
// so each buffer would reach the disk as several requests; from contiguous
// memory it is one. Throws std::bad_alloc when there is no memory.
class StagingMemory
{
public:
    explicit StagingMemory(std::size_t size);
    ~StagingMemory();

    StagingMemory(const StagingMemory&) = delete;
    StagingMemory& operator=(const StagingMemory&) = delete;

    char* data() const { return data_; }

private:
    char* data_ = nullptr;
    // What was taken from the system to give data_, which may start later.
    void* taken_ = nullptr;
    std::size_t takenSize_ = 0;
};

} // namespace korvane::platform
