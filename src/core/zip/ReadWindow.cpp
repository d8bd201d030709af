#include "ReadWindow.h"

#include <algorithm>

namespace korvane {

const char* ReadWindow::at(std::uint64_t offset, std::size_t length)
{
    if (offset > size_ || length > size_ - offset)
        return nullptr;
    if (offset >= start_ && offset - start_ + length <= window_.size())
        return window_.data() + (offset - start_);
    // Reads that go backwards, as local headers do where a directory lists
    // its entries last first, get a window that holds mostly what lies
    // before them, and room for the same header read again at its length.
    const std::size_t span = std::max(length, windowSize_);
    const std::uint64_t start =
        !window_.empty() && offset < start_
            ? offset - std::min<std::uint64_t>(offset, (span - length) / 4 * 3)
            : offset;
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(span, size_ - start));
    window_.resize(wanted);
    start_ = start;
    const std::optional<std::size_t> got = read_(start, window_.data(), wanted);
    if (!got || *got > wanted) {
        failed_ = true;
        window_.clear();
        return nullptr;
    }
    window_.resize(*got);
    return *got >= offset - start + length ? window_.data() + (offset - start) : nullptr;
}

} // namespace korvane
