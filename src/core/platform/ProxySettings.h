#pragma once

#include <string>
#include <string_view>

namespace korvane::platform {

// A user's proxy settings as Windows keeps them (Internet Options, or the
// ProxyEnable, ProxyServer, ProxyOverride and AutoConfigURL values).
struct ProxySettings
{
    bool autoDetect = false;   // discover a configuration script on the network
    std::string autoConfigUrl; // the configuration script's address; empty for none
    bool useServer = false;    // the fixed proxy below is switched on
    std::string server;        // "host:port", or per scheme "http=host:port;https=..."
    std::string bypass;        // "<local>;*.example.com;10.*"
};

// The proxy that a server list (ProxyServer, or a configuration script's
// answer) names for an address of the given scheme, as a libcurl proxy
// string: an entry tagged with the scheme first, else an untagged one, else
// a SOCKS entry. "" when the list names none.
std::string ProxyFromList(std::string_view list, std::string_view scheme);

// Whether the host is on a bypass list (ProxyOverride): entries separated by
// semicolons or blanks, compared without regard to case, "*" standing for any
// run of characters, and "<local>" for every host name without a dot.
bool IsBypassed(std::string_view bypassList, std::string_view host);

} // namespace korvane::platform
