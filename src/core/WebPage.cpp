/*
 * Judges an answer by its declared media type first and looks at the start of the body only when
 * that is not HTML.
 */
#include "WebPage.h"

#include <algorithm>
#include <cctype>

namespace korvane {
namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f';
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix)
{
    // The size check comes first because std::equal reads as many characters of the text as the
    // prefix has.
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               // std::tolower is undefined for negative values, which a plain char can hold.
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

// "text/html; charset=utf-8" names the media type "text/html".
bool IsHtmlMediaType(std::string_view contentType)
{
    std::string_view type = contentType.substr(0, contentType.find(';'));
    while (!type.empty() && IsBlank(type.front()))
        type.remove_prefix(1);
    while (!type.empty() && IsBlank(type.back()))
        type.remove_suffix(1);
    // The exact size turns the prefix test into equality, so "text/html5" does not pass.
    return type.size() == 9 && StartsWithIgnoringCase(type, "text/html");
}

} // namespace

bool IsWebPage(std::string_view contentType, std::string_view bodyStart)
{
    if (IsHtmlMediaType(contentType))
        return true;
    // The mark is dropped only at the very start, before the blanks.
    if (bodyStart.substr(0, 3) == "\xEF\xBB\xBF")
        bodyStart.remove_prefix(3);
    while (!bodyStart.empty() && IsBlank(bodyStart.front()))
        bodyStart.remove_prefix(1);
    return StartsWithIgnoringCase(bodyStart, "<!DOCTYPE html") ||
           StartsWithIgnoringCase(bodyStart, "<html");
}

} // namespace korvane
