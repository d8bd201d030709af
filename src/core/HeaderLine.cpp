#include "HeaderLine.h"

#include "Url.h"

#include <algorithm>

namespace korvane {
namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(text[i]) != lower(prefix[i]))
            return false;
    }
    return true;
}

} // namespace

bool IsEndOfHeader(std::string_view line)
{
    return TrimAddressBlanks(line).empty();
}

bool IsStatusLine(std::string_view line)
{
    return line.starts_with("HTTP/");
}

std::string ReasonPhrase(std::string_view statusLine)
{
    const size_t codeStart = statusLine.find(' ');
    if (codeStart == std::string_view::npos)
        return {};
    const size_t reasonStart = statusLine.find(' ', codeStart + 1);
    if (reasonStart == std::string_view::npos)
        return {};
    // The phrase goes into an error message on one line: a control
    // character a server slipped in, such as a lone carriage return, is a
    // space there.
    std::string reason(TrimAddressBlanks(statusLine.substr(reasonStart + 1)));
    std::replace_if(
        reason.begin(), reason.end(),
        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }, ' ');
    return std::string(TrimAddressBlanks(reason));
}

std::optional<std::string> LocationValue(std::string_view line)
{
    constexpr std::string_view kName = "location:";
    if (!StartsWithNoCase(line, kName))
        return std::nullopt;
    return std::string(TrimAddressBlanks(line.substr(kName.size())));
}

} // namespace korvane
