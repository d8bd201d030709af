#pragma once

#include "ProxySettings.h"

#include <optional>

namespace korvane::platform {

// The current user's proxy settings for the network at hand, as Windows'
// Internet Options hold them; nullopt when they cannot be read.
std::optional<ProxySettings> ReadInternetSettings();

} // namespace korvane::platform
