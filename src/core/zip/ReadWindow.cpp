#include "ReadWindow.h"

#include <algorithm>

namespace korvane {

const char* ReadWindow::at(std::uint64_t offset, std::size_t length)
{
    if (offset > size_ || length > size_ - offset)
        return nullptr;
    if (offset >= start_ && offset - start_ + length <= window_.size())
        return window_.data() + (offset - start_);
    const std::size_t wanted = static_cast<std::size_t>(
        std::min<std::uint64_t>(std::max(length, windowSize_), size_ - offset));
    window_.resize(wanted);
    start_ = offset;
    const std::optional<std::size_t> got = read_(offset, window_.data(), wanted);
    if (!got || *got > wanted) {
        failed_ = true;
        window_.clear();
        return nullptr;
    }
    window_.resize(*got);
    return *got >= length ? window_.data() : nullptr;
}

} // namespace korvane
