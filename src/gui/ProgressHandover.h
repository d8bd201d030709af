#pragma once

#include "TransferProgress.h"

#include <mutex>
#include <optional>
#include <utility>

namespace korvane {

// The latest progress of a download, handed from the thread that runs it to
// the window's thread. Only the newest figures matter to a display, so a
// newer report replaces one that was not taken yet.
class ProgressHandover
{
public:
    void post(const TransferProgress& progress)
    {
        const std::lock_guard lock(mutex_);
        latest_ = progress;
    }

    // The figures posted since the last take, if any.
    std::optional<TransferProgress> take()
    {
        const std::lock_guard lock(mutex_);
        return std::exchange(latest_, std::nullopt);
    }

private:
    std::mutex mutex_;
    std::optional<TransferProgress> latest_;
};

} // namespace korvane
