#pragma once

#include <cstddef>
#include <string_view>

namespace korvane {

// Whether an answer that is no package is a web page: one sent as
// "text/html", or whose body begins with "<!DOCTYPE html" or "<html" in any
// case, after blanks or a UTF-8 byte-order mark. That is what a network's
// sign-in page looks like, and it tells the user what to do about it.
// `contentType` is the answer's Content-Type value, `bodyStart` the first
// bytes of its body.
bool IsWebPage(std::string_view contentType, std::string_view bodyStart);

// How many bytes of the body IsWebPage looks at, at most.
constexpr std::size_t kWebPageSniffSize = 1024;

} // namespace korvane
