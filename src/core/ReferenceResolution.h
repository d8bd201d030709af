#pragma once

#include "Url.h"

#include <optional>
#include <string>
#include <string_view>

namespace korvane {

// Resolves a redirect's Location against the address that received it, by
// RFC 3986 section 5.2. Unlike RFC 3986, which clamps ".." at the root, a
// path that climbs above the root is refused: DownloadError
// "Invalid relative URL path: "<path>"". The result is an address for
// ParseUrl, which escapes it; the fragment is dropped.
std::string ResolveReference(const Url& base, std::string_view reference);

// RFC 3986 remove_dot_segments, refusing a ".." that has no segment left
// to remove: nullopt then.
std::optional<std::string> RemoveDotSegments(std::string_view path);

} // namespace korvane
