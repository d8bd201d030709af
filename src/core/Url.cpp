/*
 * Cuts an address from left to right into scheme, authority, path and query, and builds text from
 * these parts again. ParseUrl narrows views of the caller's text and stores each part normalized
 * or escaped. The host and port helpers report bad input as nullopt, which ParseUrl turns into its
 * one exception. Url::authority and Url::toString add only separators, so they rely on the form
 * parsing leaves: brackets around an IPv6 literal, -1 for no port, and a path that starts with
 * "/".
 */
#include "Url.h"

#include "DownloadError.h"
#include "ErrorText.h"
#include "PercentEscape.h"

#include <QString>
#include <QUrl>
#include <algorithm>
#include <charconv>

namespace korvane {
namespace {

bool IsBlank(char c)
{
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

bool IsAsciiAlpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Works on ASCII letters alone, so the result does not depend on the locale and UTF-8 bytes pass
// unchanged.
char AsciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string AsciiLower(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return AsciiLower(c); });
    return lower;
}

// The byte must be unsigned: as a negative char, a UTF-8 byte would miss the upper bound. Space
// (0x20) and DEL (0x7F) count as outside.
bool IsOutsidePrintableAscii(unsigned char byte)
{
    return byte < 0x21 || byte > 0x7E;
}

std::string EscapePath(std::string_view path)
{
    return PercentEscaped(path, [](unsigned char byte) {
        return IsOutsidePrintableAscii(byte) ||
               std::string_view("\"#<>\\^`{|}").find(byte) != std::string_view::npos;
    });
}

// The set differs from the path's: "'" is escaped only here, while "\", "^", "`" and braces are
// escaped only in a path.
std::string EscapeQuery(std::string_view query)
{
    return PercentEscaped(query, [](unsigned char byte) {
        return IsOutsidePrintableAscii(byte) ||
               std::string_view("\"#'<>").find(byte) != std::string_view::npos;
    });
}

bool IsHostNameChar(char c)
{
    return IsAsciiAlpha(c) || IsAsciiDigit(c) || c == '-' || c == '.' || c == '_';
}

// A host name goes to the resolver and into the Host header: only plain
// DNS characters may pass, and an international name travels in its ACE form.
std::optional<std::string> NormalizedHostName(std::string_view host)
{
    std::string ascii(host);
    if (std::any_of(host.begin(), host.end(),
                    [](char c) { return static_cast<unsigned char>(c) > 0x7F; })) {
        // A name Qt cannot convert comes back empty and is refused by the check below.
        const QByteArray ace =
            QUrl::toAce(QString::fromUtf8(host.data(), static_cast<qsizetype>(host.size())));
        ascii.assign(ace.constData(), static_cast<size_t>(ace.size()));
    }
    if (ascii.empty() || !std::all_of(ascii.begin(), ascii.end(), IsHostNameChar))
        return std::nullopt;
    return AsciiLower(ascii);
}

// Needs at least the two brackets, or the length below would wrap; ParseUrl passes the text from
// "[" through "]". Only the characters are checked, not their grouping, and a zone such as "%eth0"
// fails on its "%".
std::optional<std::string> NormalizedIpv6Literal(std::string_view literal)
{
    // literal includes its brackets
    const std::string_view inside = literal.substr(1, literal.size() - 2);
    const bool valid = !inside.empty() && std::all_of(inside.begin(), inside.end(), [](char c) {
        return IsAsciiDigit(c) || (AsciiLower(c) >= 'a' && AsciiLower(c) <= 'f') || c == ':' ||
               c == '.';
    });
    if (!valid)
        return std::nullopt;
    return AsciiLower(literal);
}

// Gives -1 for an empty text, so "host:" means the default port just as "host" does, and nullopt
// for a bad one.
std::optional<int> ParsePort(std::string_view text)
{
    if (text.empty())
        return -1;
    int port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    // from_chars stops at the first character that is no digit without an error, so "80a" is
    // caught by the end check. A number too large for int sets the error, and "-1" parses but
    // fails the range.
    if (error != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

} // namespace

std::string_view TrimAddressBlanks(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string Url::authority() const
{
    return port == -1 ? host : host + ':' + std::to_string(port);
}

std::string Url::toString() const
{
    std::string text = scheme + "://" + authority() + path;
    if (query)
        text += '?' + *query;
    return text;
}

Url ParseUrl(std::string_view address)
{
    const auto invalid = [address] { return DownloadError("Invalid URL: " + Quoted(address)); };

    std::string_view rest = TrimAddressBlanks(address);
    const size_t colon = rest.find(':');
    if (colon == std::string_view::npos)
        throw invalid();
    Url url;
    url.scheme = AsciiLower(rest.substr(0, colon));
    if (url.scheme != "http" && url.scheme != "https")
        throw invalid();
    rest.remove_prefix(colon + 1);
    if (!rest.starts_with("//"))
        throw invalid();
    rest.remove_prefix(2);

    // With no delimiter, find_first_of gives npos; the minimum turns that into the text's length,
    // which remove_prefix needs.
    const size_t authorityEnd = std::min(rest.find_first_of("/?#"), rest.size());
    std::string_view authority = rest.substr(0, authorityEnd);
    rest.remove_prefix(authorityEnd);
    // The last "@" counts: "a@b@host" leaves "host".
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);

    std::string_view host = authority;
    std::string_view port;
    // The colons inside an IPv6 literal are no port separators, so the port is looked for only
    // after the closing bracket. "[::1]:80" splits into "[::1]" and "80"; "[::1]80" is refused.
    if (authority.starts_with('[')) {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos)
            throw invalid();
        host = authority.substr(0, close + 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty() && !after.starts_with(':'))
            throw invalid();
        port = after.empty() ? after : after.substr(1);
    } else if (const size_t portColon = authority.find(':'); portColon != std::string_view::npos) {
        host = authority.substr(0, portColon);
        port = authority.substr(portColon + 1);
    }
    const auto normalizedHost =
        host.starts_with('[') ? NormalizedIpv6Literal(host) : NormalizedHostName(host);
    const auto parsedPort = ParsePort(port);
    if (!normalizedHost || !parsedPort)
        throw invalid();
    url.host = *normalizedHost;
    url.port = *parsedPort;

    // The fragment goes before the query is looked for: in "/a#b?c" the "?" belongs to the
    // fragment, and the address has no query.
    const size_t fragment = rest.find('#');
    if (fragment != std::string_view::npos)
        rest = rest.substr(0, fragment);
    const size_t question = rest.find('?');
    const std::string_view path = rest.substr(0, question);
    url.path = path.empty() ? "/" : EscapePath(path);
    if (question != std::string_view::npos)
        url.query = EscapeQuery(rest.substr(question + 1));
    return url;
}

} // namespace korvane
