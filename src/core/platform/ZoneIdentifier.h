#pragma once

#include <QString>
#include <functional>
#include <string>

namespace korvane::platform {

// The text of the Zone.Identifier stream that marks a file as downloaded
// from the internet (zone 3), as browsers write it: CRLF line ends, the
// address that served it as HostUrl.
std::string ZoneIdentifierText(const std::string& hostUrl);

// Tests see each stream about to be written, by its path and text: what
// Windows writes cannot be read back where the volume has no streams.
void ObserveZoneIdentifiersForTesting(
    std::function<void(const QString& streamPath, const std::string& text)> observer);
void ObservedZoneIdentifier(const QString& streamPath, const std::string& text);

} // namespace korvane::platform
