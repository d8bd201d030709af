#include "StagingMemory.h"

#include <cstdint>
#include <new>
#include <sys/mman.h>

namespace korvane::platform {
namespace {

// A huge page of x86-64's and 64-bit ARM's (with 4 KiB pages): memory in
// one of them is contiguous.
constexpr std::size_t kHugePageSize = 2 * 1024 * 1024;

} // namespace

StagingMemory::StagingMemory(std::size_t size)
{
    // Taken with a huge page's worth to spare, so that a huge page boundary
    // falls where the staging memory can start.
    takenSize_ = size + kHugePageSize;
    taken_ =
        ::mmap(nullptr, takenSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (taken_ == MAP_FAILED) {
        taken_ = nullptr;
        throw std::bad_alloc();
    }
    const auto start = reinterpret_cast<std::uintptr_t>(taken_);
    data_ = reinterpret_cast<char*>((start + kHugePageSize - 1) / kHugePageSize * kHugePageSize);
    // Only a wish, whose refusal costs nothing but speed: where huge pages
    // are switched off, or none is free, the memory stays in small pages.
    static_cast<void>(::madvise(data_, size, MADV_HUGEPAGE));
}

StagingMemory::~StagingMemory()
{
    if (taken_)
        ::munmap(taken_, takenSize_);
}

} // namespace korvane::platform
