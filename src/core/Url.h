#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvane {

// An http or https address in the form it goes on the wire: the path and
// query are already escaped, the fragment is gone.
struct Url
{
    std::string scheme;               // "http" or "https"
    std::string host;                 // lower case; an IPv6 literal keeps its brackets
    int port = -1;                    // -1 for the scheme's default port
    std::string path;                 // escaped, starts with "/"
    std::optional<std::string> query; // escaped, without its "?"

    // host, and ":port" when one was given
    std::string authority() const;
    std::string toString() const;
};

// The address without the blanks around it that parsing ignores: tab, line
// feed, form feed, carriage return and space.
std::string_view TrimAddressBlanks(std::string_view address);

// Parses a UTF-8 address the way the update client always has: surrounding
// blanks are ignored, the fragment is dropped, and bytes that cannot appear
// in a request line are percent-escaped while "%" passes through, so an
// escape already present is kept. User information ("user:pw@") is dropped:
// a download never sends credentials.
// Throws DownloadError "Invalid URL: "<address>"" when there is no http or
// https scheme, no host, or a bad port.
Url ParseUrl(std::string_view address);

} // namespace korvane
