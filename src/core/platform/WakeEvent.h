#pragma once

#include <curl/curl.h>
#include <memory>

namespace korvane::platform {

// Something a transfer's wait watches beside its sockets, to be woken at
// once instead of at its next timeout. Setting it is one system call that
// is safe from any thread and from a signal handler: on Linux an eventfd,
// on Windows a loopback datagram socket that sends to itself, since
// libcurl's waits on Windows watch sockets only.
class WakeEvent
{
public:
    WakeEvent();
    ~WakeEvent();

    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    // Makes handle() readable, for good. Async-signal-safe.
    void set() const noexcept;
    // What a wait watches for reading; CURL_SOCKET_BAD where the system
    // could not make one, and then waits are woken only by their timeouts.
    curl_socket_t handle() const noexcept { return handle_; }

private:
    curl_socket_t handle_ = CURL_SOCKET_BAD;
};

} // namespace korvane::platform
