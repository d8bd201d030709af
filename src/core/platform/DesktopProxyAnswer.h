#pragma once

#include <optional>
#include <string>
#include <vector>

namespace korvane::platform {

// The proxy that a desktop resolver's answer names, as a libcurl proxy
// string. The answer lists proxies as URIs in the order they are to be
// tried ("http://proxy:3128", "socks://proxy:1080", "direct://"); the first
// one that libcurl can use counts, as GLib's own programs take the first
// that they can connect through. nullopt when that one is "direct://" or
// the answer names nothing usable. User names and passwords are dropped:
// a download never sends credentials.
std::optional<std::string> ProxyFromAnswer(const std::vector<std::string>& uris);

} // namespace korvane::platform
