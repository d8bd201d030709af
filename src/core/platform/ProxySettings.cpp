/*
 * Picks a proxy out of a settings string and decides whether a host goes without one. Both entry
 * points cut their list with the same splitter and take the entries in order. ProxyFromList
 * returns a string of its own, with a scheme and a port put on; IsBypassed stops at the first
 * entry that fits. Nothing is kept between calls.
 */
#include "ProxySettings.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace korvane::platform {
namespace {

// The entries are views into `list`, whose text must outlive them.
std::vector<std::string_view> Entries(std::string_view list)
{
    std::vector<std::string_view> entries;
    while (!list.empty()) {
        const size_t end = std::min(list.find_first_of("; \t"), list.size());
        if (end > 0)
            entries.push_back(list.substr(0, end));
        // After the last entry no separator follows: `end` is then the list's size, and `end + 1`
        // would reach past it.
        list.remove_prefix(std::min(end + 1, list.size()));
    }
    return entries;
}

std::string_view WithoutScheme(std::string_view entry)
{
    const size_t separator = entry.find("://");
    return separator == std::string_view::npos ? entry : entry.substr(separator + 3);
}

char Lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameText(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return Lower(x) == Lower(y); });
}

// `*` stands for any run of characters; everything else for itself.
bool Matches(std::string_view pattern, std::string_view text)
{
    // On a mismatch the latest star takes one more character and matching resumes behind it: "*ab"
    // on "aab" fails at the second "a", goes back to t = 1 and then fits.
    size_t p = 0;
    size_t t = 0;
    std::optional<size_t> star;
    size_t starText = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            starText = t;
        } else if (p < pattern.size() && Lower(pattern[p]) == Lower(text[t])) {
            ++p;
            ++t;
        } else if (star) {
            p = *star + 1;
            t = ++starText;
        } else {
            return false;
        }
    }
    // The text is used up, and stars left over may stand for nothing: "10.*" fits "10.".
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// "host:port" for libcurl, with the port the system would use when the
// entry names none.
std::string WithPort(std::string_view address, std::string_view defaultPort)
{
    // Colons within an IPv6 address's brackets mark no port: in "[::1]" the last colon, at 2,
    // comes before the bracket, at 4, so the default is added.
    const size_t bracket = address.rfind(']');
    const size_t colon = address.rfind(':');
    const bool hasPort =
        colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket);
    std::string result(address);
    if (!hasPort)
        result.append(":").append(defaultPort);
    return result;
}

} // namespace

std::string ProxyFromList(std::string_view list, std::string_view scheme)
{
    std::optional<std::string_view> tagged;
    std::optional<std::string_view> untagged;
    std::optional<std::string_view> socks;
    for (const std::string_view entry : Entries(list)) {
        const size_t equals = entry.find('=');
        const size_t schemeStart = entry.find("://");
        // An equals sign behind "://" is part of the address, not the end of a tag. Without "://",
        // schemeStart is npos, which `equals` cannot exceed.
        if (equals == std::string_view::npos || equals > schemeStart) {
            if (!untagged && !WithoutScheme(entry).empty())
                untagged = WithoutScheme(entry);
            continue;
        }
        const std::string_view tag = entry.substr(0, equals);
        const std::string_view address = WithoutScheme(entry.substr(equals + 1));
        if (address.empty())
            continue;
        if (Matches(tag, scheme) && !tagged)
            tagged = address;
        else if (Matches(tag, "socks") && !socks)
            socks = address;
    }
    if (const auto address = tagged ? tagged : untagged)
        return "http://" + WithPort(*address, "80");
    if (socks)
        return "socks4://" + WithPort(*socks, "1080");
    return {};
}

bool IsBypassed(std::string_view bypassList, std::string_view host)
{
    for (const std::string_view entry : Entries(bypassList)) {
        // "<local>" only as it stands, while "*" is a pattern for every host.
        if (SameText(entry, "<local>")) {
            if (host.find('.') == std::string_view::npos)
                return true;
        } else if (Matches(WithoutScheme(entry), host)) {
            return true;
        }
    }
    return false;
}

} // namespace korvane::platform
