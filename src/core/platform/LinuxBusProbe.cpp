#include "BusProbe.h"
#include "UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace korvane::platform {
namespace {

using Clock = std::chrono::steady_clock;

// A D-Bus address value, with its %XX escapes undone.
std::string Unescaped(std::string_view value)
{
    std::string text;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '%' && i + 2 < value.size()) {
            const char hex[3] = {value[i + 1], value[i + 2], '\0'};
            text.push_back(static_cast<char>(std::strtol(hex, nullptr, 16)));
            i += 2;
        } else {
            text.push_back(value[i]);
        }
    }
    return text;
}

// The Unix socket of the first entry of a bus address, as libdbus takes
// it: "unix:path=/run/user/1000/bus" or "unix:abstract=/tmp/dbus-x,guid=…".
// The name of an abstract socket starts with a NUL. nullopt when the first
// entry is no Unix socket with a path.
std::optional<std::string> SocketName(std::string_view address)
{
    const std::string_view entry = address.substr(0, address.find(';'));
    if (entry.substr(0, 5) != "unix:")
        return std::nullopt;
    std::string_view keys = entry.substr(5);
    while (!keys.empty()) {
        const std::string_view pair = keys.substr(0, keys.find(','));
        keys.remove_prefix(std::min(pair.size() + 1, keys.size()));
        if (pair.substr(0, 5) == "path=")
            return Unescaped(pair.substr(5));
        if (pair.substr(0, 9) == "abstract=") {
            // Appended, not joined with +: GCC 12 warns of an overlap in the
            // copy that + makes at -O2, which there is not.
            std::string name(1, '\0');
            name += Unescaped(pair.substr(9));
            return name;
        }
    }
    return std::nullopt;
}

// Waits for `events` on `fd` until `deadline`; false on a time-out or error.
bool WaitFor(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready > 0)
            return (entry.revents & events) != 0;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

// Whether the bus at `address` answers the first step of a connection.
bool BusAnswers(const std::string& address, std::chrono::milliseconds limit)
{
    const std::optional<std::string> name = SocketName(address);
    sockaddr_un socketAddress{};
    if (!name || name->empty() || name->size() >= sizeof(socketAddress.sun_path))
        return true;

    const Clock::time_point deadline = Clock::now() + limit;
    const UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket)
        return true;
    socketAddress.sun_family = AF_UNIX;
    std::memcpy(socketAddress.sun_path, name->data(), name->size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name->size() +
                                               ((*name)[0] == '\0' ? 0 : 1));
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&socketAddress), length) != 0) {
        if (errno != EINPROGRESS && errno != EAGAIN)
            return true; // nothing listens: the connection fails at once by itself
        if (!WaitFor(socket.get(), POLLOUT, deadline))
            return false;
    }
    // The first step of every connection: a NUL, then the authentication
    // the bus answers at once, with OK or REJECTED alike.
    const std::string uid = std::to_string(::getuid());
    std::string hello(1, '\0');
    hello += "AUTH EXTERNAL ";
    for (const unsigned char c : uid) {
        static constexpr char kHex[] = "0123456789abcdef";
        hello.push_back(kHex[c >> 4]);
        hello.push_back(kHex[c & 0xf]);
    }
    hello += "\r\n";
    if (::send(socket.get(), hello.data(), hello.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(hello.size()))
        return true; // refused outright: the connection reports it by itself
    // An answer, or the bus hanging up: either way the connection learns
    // its fate at once.
    return WaitFor(socket.get(), POLLIN | POLLHUP, deadline);
}

} // namespace

bool SessionBusAnswers(std::chrono::milliseconds limit)
{
    if (const char* value = std::getenv("DBUS_SESSION_BUS_ADDRESS"); value && *value)
        return BusAnswers(value, limit);
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        return BusAnswers(std::string("unix:path=") + runtime + "/bus", limit);
    return true;
}

bool SystemBusAnswers(std::chrono::milliseconds limit)
{
    const char* value = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    return BusAnswers(value && *value ? value : "unix:path=/run/dbus/system_bus_socket", limit);
}

} // namespace korvane::platform
