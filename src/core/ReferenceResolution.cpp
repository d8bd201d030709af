/*
 * Turns a reference, relative or complete, into one address string. ResolveReference splits the
 * reference into views, takes from the base the leading components the reference lacks, passes a
 * path that came from the reference through RemoveDotSegments, and joins the parts again. The
 * views point into the caller's text, and an inherited query into the base, so both must stay
 * alive during the call.
 */
#include "ReferenceResolution.h"

#include "DownloadError.h"
#include "ErrorText.h"

#include <optional>
#include <vector>

namespace korvane {
namespace {

// The five components of RFC 3986 appendix B.
struct Reference
{
    std::optional<std::string_view> scheme;
    std::optional<std::string_view> authority;
    std::string_view path;
    std::optional<std::string_view> query;
};

Reference SplitReference(std::string_view text)
{
    Reference ref;
    // Blanks around the reference, or before its fragment, are no part of
    // it; left in, they would hide a ".." from the dot-segment rules and
    // then vanish when the result is parsed.
    text = TrimAddressBlanks(text.substr(0, text.find('#')));
    // The first of ":", "/" and "?" decides. In "a/b:c" the slash comes first, so the colon
    // belongs to the path and there is no scheme; a colon at the very start names none either.
    if (const size_t colon = text.find_first_of(":/?");
        colon != std::string_view::npos && colon > 0 && text[colon] == ':') {
        ref.scheme = text.substr(0, colon);
        text.remove_prefix(colon + 1);
    }
    if (text.starts_with("//")) {
        text.remove_prefix(2);
        const size_t end = std::min(text.find_first_of("/?"), text.size());
        ref.authority = text.substr(0, end);
        text.remove_prefix(end);
    }
    // "a?" gives an empty query, not a missing one, and ResolveReference treats the two
    // differently.
    const size_t question = text.find('?');
    ref.path = text.substr(0, question);
    if (question != std::string_view::npos)
        ref.query = text.substr(question + 1);
    return ref;
}

std::string MergePaths(const Url& base, std::string_view relative)
{
    // "/a/b" with "c" gives "/a/c". Where the base path has no slash, npos + 1 wraps to 0 and
    // nothing of it is kept.
    const size_t lastSlash = base.path.rfind('/');
    return base.path.substr(0, lastSlash + 1) + std::string(relative);
}

} // namespace

std::optional<std::string> RemoveDotSegments(std::string_view path)
{
    // A path without a leading "/" (only a reference with its own scheme and
    // no authority has one) is kept, as RFC 3986 keeps "g:h".
    if (!path.starts_with('/'))
        return std::string(path);
    // The segments kept so far, used as a stack: "/a/b/../c" pushes "a" and "b", drops "b" and
    // pushes "c", which gives "/a/c". An empty segment counts as one, so in "/a//../c" the ".."
    // removes only the empty one.
    std::vector<std::string_view> segments;
    path.remove_prefix(1);
    while (true) {
        const size_t slash = path.find('/');
        const std::string_view segment = path.substr(0, slash);
        const bool last = slash == std::string_view::npos;
        if (segment == "..") {
            if (segments.empty())
                return std::nullopt;
            segments.pop_back();
            if (last)
                segments.emplace_back();
        } else if (segment == ".") {
            // A final "." or ".." names a folder; the empty segment keeps its trailing slash, so
            // "/a/b/.." becomes "/a/".
            if (last)
                segments.emplace_back();
        } else {
            segments.push_back(segment);
        }
        if (last)
            break;
        path.remove_prefix(slash + 1);
    }
    std::string result(1, '/');
    for (size_t i = 0; i < segments.size(); ++i) {
        if (i > 0)
            result += '/';
        result += segments[i];
    }
    return result;
}

std::string ResolveReference(const Url& base, std::string_view reference)
{
    const Reference ref = SplitReference(reference);
    const auto withoutDots = [&ref](std::string_view path) {
        std::optional<std::string> result = RemoveDotSegments(path);
        if (!result)
            throw DownloadError("Invalid relative URL path: " + Quoted(ref.path));
        return std::move(*result);
    };

    std::string scheme = base.scheme;
    std::string authority = base.authority();
    std::string path;
    std::optional<std::string_view> query = ref.query;
    if (ref.scheme) {
        scheme = *ref.scheme;
        authority = ref.authority ? std::string(*ref.authority) : std::string();
        path = withoutDots(ref.path);
    } else if (ref.authority) {
        authority = *ref.authority;
        path = withoutDots(ref.path);
    } else if (ref.path.empty()) {
        // An empty path stays on the base's page. The base's query comes along only if the
        // reference has none, so a lone "?" replaces it with an empty one.
        path = base.path;
        if (!query && base.query)
            query = *base.query;
    } else if (ref.path.starts_with('/')) {
        path = withoutDots(ref.path);
    } else {
        path = withoutDots(MergePaths(base, ref.path));
    }

    std::string target = scheme + ':';
    // Only a reference with its own scheme and no authority goes without the slashes, so "g:h"
    // stays "g:h".
    if (ref.authority || !ref.scheme)
        target += "//" + authority;
    target += path;
    if (query)
        target += '?' + std::string(*query);
    return target;
}

} // namespace korvane
