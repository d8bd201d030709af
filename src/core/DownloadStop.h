#pragma once

#include "platform/WakeEvent.h"

#include <atomic>

namespace korvane {

// A request to stop one download, made from any thread or from a signal
// handler while the download runs on its own. The transfer sees it at
// once, even while it waits for a server that sends nothing; the download
// then throws DownloadError saying it was stopped, its part file goes, and
// an earlier copy stays byte for byte as it was. A stop that comes once the
// package is being put in place is too late: the package is stored. A
// request cannot be taken back.
class DownloadStop
{
public:
    DownloadStop() = default;

    DownloadStop(const DownloadStop&) = delete;
    DownloadStop& operator=(const DownloadStop&) = delete;

    // Async-signal-safe: an atomic store and one system call.
    void request() noexcept
    {
        requested_.store(true);
        wake_.set();
    }
    bool requested() const noexcept { return requested_.load(); }
    // Readable once the stop is requested, for a wait to watch; see
    // WakeEvent::handle.
    curl_socket_t wakeHandle() const noexcept { return wake_.handle(); }

private:
    // Lock-free, so that a signal handler may set it.
    static_assert(std::atomic<bool>::is_always_lock_free);
    std::atomic<bool> requested_ = false;
    platform::WakeEvent wake_;
};

} // namespace korvane
