#pragma once

#include <algorithm>
#include <string_view>

// Text that may go into a request line: printable ASCII without blanks, and
// no fragment.
inline bool IsWireText(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7F; }) &&
           text.find('#') == std::string_view::npos;
}

// True when no segment of the path is "." or "..".
inline bool HasNoDotSegments(std::string_view path)
{
    size_t start = 0;
    while (start <= path.size()) {
        const size_t end = std::min(path.find('/', start), path.size());
        const std::string_view segment = path.substr(start, end - start);
        if (segment == "." || segment == "..")
            return false;
        start = end + 1;
    }
    return true;
}
