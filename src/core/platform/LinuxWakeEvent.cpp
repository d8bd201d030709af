#include "WakeEvent.h"

#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace korvane::platform {

WakeEvent::WakeEvent()
{
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd >= 0)
        handle_ = fd;
}

WakeEvent::~WakeEvent()
{
    if (handle_ != CURL_SOCKET_BAD)
        ::close(handle_);
}

void WakeEvent::set() const noexcept
{
    if (handle_ == CURL_SOCKET_BAD)
        return;
    // Never read: the counter stays above zero and the descriptor readable.
    // A write that fails finds it readable already (the counter is full).
    const std::uint64_t one = 1;
    static_cast<void>(::write(handle_, &one, sizeof one));
}

} // namespace korvane::platform
