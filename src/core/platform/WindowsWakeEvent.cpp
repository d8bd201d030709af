#include "WakeEvent.h"

#include <winsock2.h>

namespace korvane::platform {
namespace {

// A datagram socket on 127.0.0.1, connected to itself, or INVALID_SOCKET.
SOCKET LoopbackToItself()
{
    const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET)
        return s;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

} // namespace

WakeEvent::WakeEvent()
{
    // Counted: the socket library stays up for as long as this needs it,
    // whatever libcurl does with its own start-up.
    WSADATA data{};
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0)
        return;
    handle_ = LoopbackToItself();
    if (handle_ == CURL_SOCKET_BAD)
        ::WSACleanup();
}

WakeEvent::~WakeEvent()
{
    if (handle_ == CURL_SOCKET_BAD)
        return;
    ::closesocket(handle_);
    ::WSACleanup();
}

void WakeEvent::set() const noexcept
{
    if (handle_ == CURL_SOCKET_BAD)
        return;
    // Never received: the datagram keeps the socket readable.
    const char byte = 1;
    static_cast<void>(::send(handle_, &byte, 1, 0));
}

} // namespace korvane::platform
