#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvane {

// One line of an answer's header as it arrives, line break included. These
// read what the download needs from it; whatever the server sends, they
// return text without line breaks and without the blanks around it that an
// address ignores too.

// True for the line that ends a header.
bool IsEndOfHeader(std::string_view line);

// True for a status line, "HTTP/1.1 404 Not Found".
bool IsStatusLine(std::string_view line);

// The reason phrase of a status line: "Not Found", on one line, with any
// control character a space. Empty when there is none.
std::string ReasonPhrase(std::string_view statusLine);

// The value of a "Location:" field, trimmed; nullopt for any other line.
std::optional<std::string> LocationValue(std::string_view line);

} // namespace korvane
