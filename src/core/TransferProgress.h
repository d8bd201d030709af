#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace korvane {

// How far the package's body has come. `total` is the length the answer
// announced; a chunked answer announces none.
struct TransferProgress
{
    std::uint64_t received = 0;
    std::optional<std::uint64_t> total;
};

// Told how far a download has got: once as the package's body begins, then
// at most once per kProgressInterval while it arrives, and a last time when
// it is complete. Called on the thread that runs the download, so a display
// must hand the figures over to its own thread; called from inside the
// transport, so it must not throw.
using ProgressReport = std::function<void(const TransferProgress&)>;

// Ten reports a second move a display smoothly and cost nothing measurable.
inline constexpr std::chrono::milliseconds kProgressInterval{100};

} // namespace korvane
