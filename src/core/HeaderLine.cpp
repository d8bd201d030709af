#include "HeaderLine.h"

namespace korvane {
namespace {

bool IsLineBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && IsLineBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsLineBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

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
    return Trim(line).empty();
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
    return std::string(Trim(statusLine.substr(reasonStart + 1)));
}

std::optional<std::string> LocationValue(std::string_view line)
{
    constexpr std::string_view kName = "location:";
    if (!StartsWithNoCase(line, kName))
        return std::nullopt;
    return std::string(Trim(line.substr(kName.size())));
}

} // namespace korvane
