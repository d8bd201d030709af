#include "DesktopProxyAnswer.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace korvane::platform {
namespace {

char Lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The schemes a desktop names and the libcurl scheme for each. "socks"
// leaves the version open; GLib tries SOCKS 5 first and lets the proxy
// resolve the name, which is libcurl's socks5h.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kSchemes{{
    {"http", "http"},
    {"https", "https"},
    {"socks", "socks5h"},
    {"socks5", "socks5h"},
    {"socks5h", "socks5h"},
    {"socks4a", "socks4a"},
    {"socks4", "socks4"},
}};

std::string_view DefaultPort(std::string_view curlScheme)
{
    if (curlScheme == "http")
        return "80";
    if (curlScheme == "https")
        return "443";
    return "1080";
}

// A host name or address with nothing in it that could make libcurl read
// the proxy string as something else: an IPv6 address in brackets, any
// other host without a colon.
bool PlainHost(std::string_view host)
{
    if (host.empty() || std::any_of(host.begin(), host.end(), [](char c) {
            return static_cast<unsigned char>(c) <= ' ' || c == 0x7f || c == '@' || c == '/' ||
                   c == '\\' || c == '?' || c == '#' || c == '%';
        }))
        return false;
    if (host.front() == '[')
        return host.size() > 2 && host.back() == ']' &&
               host.substr(1, host.size() - 2).find_first_not_of("0123456789abcdefABCDEF:.") ==
                   std::string_view::npos;
    return host.find_first_of(":[]") == std::string_view::npos;
}

bool ValidPort(std::string_view port)
{
    if (port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    const int value = std::stoi(std::string(port));
    return value > 0 && value <= 65535;
}

// The proxy string for a URI's scheme, in lower case, and what follows its
// "://".
std::optional<std::string> CurlProxy(std::string_view scheme, std::string_view rest)
{
    const auto known = std::find_if(kSchemes.begin(), kSchemes.end(),
                                    [&](const auto& entry) { return entry.first == scheme; });
    if (known == kSchemes.end())
        return std::nullopt;

    // GLib escapes a user name and password; libproxy hands on KDE's as the
    // user typed them, "/" and ":" included. Whatever stands before the last
    // "@" is theirs.
    if (const size_t at = rest.rfind('@'); at != std::string_view::npos)
        rest.remove_prefix(at + 1);
    const size_t end = std::min(rest.find_first_of("/?#"), rest.size());
    // A proxy has no path: anything but a bare "/" after it is a setting
    // mistyped, not a proxy to guess at.
    if (rest.substr(end) != "" && rest.substr(end) != "/")
        return std::nullopt;
    const std::string_view authority = rest.substr(0, end);
    std::string_view host = authority;
    // libcurl's own default, 1080, suits SOCKS alone.
    std::string_view port = DefaultPort(known->second);
    const size_t colon = authority.rfind(':');
    if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (!PlainHost(host) || !ValidPort(port))
        return std::nullopt;
    std::string proxy(known->second);
    proxy.append("://").append(host).append(":").append(port);
    return proxy;
}

} // namespace

std::optional<std::string> ProxyFromAnswer(const std::vector<std::string>& uris)
{
    for (const std::string_view uri : uris) {
        const size_t separator = uri.find("://");
        if (separator == std::string_view::npos)
            continue;
        std::string scheme(uri.substr(0, separator));
        std::transform(scheme.begin(), scheme.end(), scheme.begin(), Lower);
        if (scheme == "direct")
            return std::string();
        if (auto proxy = CurlProxy(scheme, uri.substr(separator + 3)))
            return proxy;
    }
    return std::nullopt;
}

} // namespace korvane::platform
