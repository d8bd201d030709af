#pragma once

#include <optional>
#include <string>
#include <vector>

namespace korvane::platform {

// The proxy that a desktop resolver's answer names, as a libcurl proxy
// string. The answer lists proxies as URIs in the order they are to be
// tried ("http://proxy:3128", "socks://proxy:1080", "direct://"); the first
// one that libcurl can use counts, and "" where that is "direct://". libcurl
// takes one proxy: where that one fails, the download fails, and never goes
// around it. nullopt when the answer names nothing usable. User names and
// passwords are dropped: a download never sends credentials.
std::optional<std::string> ProxyFromAnswer(const std::vector<std::string>& uris);

} // namespace korvane::platform
