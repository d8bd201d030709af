#pragma once

#include <stdexcept>
#include <string>

namespace korvane {

// The one error type of the engine. Its what() is the text the user reads,
// already in its final wording except for the display's closing full stop.
class DownloadError : public std::runtime_error
{
public:
    explicit DownloadError(const std::string& message) : std::runtime_error(message) {}
};

} // namespace korvane
