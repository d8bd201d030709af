#pragma once

#include <optional>
#include <string>

namespace korvane {

// The proxy the user's system settings choose for an address, as a libcurl
// proxy string ("" for a direct connection). On Linux the answer is always
// nullopt: the settings are the http_proxy, https_proxy and no_proxy
// variables, which libcurl reads itself.
std::optional<std::string> SystemProxyFor(const std::string& address);

} // namespace korvane
