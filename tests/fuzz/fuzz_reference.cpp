// Resolution of a redirect's Location against the address that received it.
// Input: a base address, a line break, then the reference.

#include "DownloadError.h"
#include "FuzzCheck.h"
#include "ReferenceResolution.h"
#include "Url.h"
#include "WireText.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t newline = input.find('\n');
    const std::string_view baseText =
        newline == std::string_view::npos ? "http://a/b/c/d;p?q" : input.substr(0, newline);
    const std::string_view reference =
        newline == std::string_view::npos ? input : input.substr(newline + 1);
    const std::string_view trimmed =
        korvane::TrimAddressBlanks(reference.substr(0, reference.find('#')));

    korvane::Url base;
    try {
        base = korvane::ParseUrl(baseText);
    } catch (const korvane::DownloadError&) {
        base = korvane::ParseUrl("http://a/b/c/d;p?q");
    }

    std::string resolved;
    try {
        resolved = korvane::ResolveReference(base, reference);
    } catch (const korvane::DownloadError& error) {
        FUZZ_CHECK(std::string_view(error.what()).starts_with("Invalid relative URL path: \""));
        return 0;
    }

    // An absolute reference without dot segments or fragment comes back as
    // it is, but for the blanks around it.
    const bool absolute = trimmed.starts_with("http://") || trimmed.starts_with("https://");
    if (absolute && reference.find('#') == std::string_view::npos &&
        HasNoDotSegments(trimmed.substr(0, trimmed.find('?'))))
        FUZZ_CHECK(resolved == trimmed);

    try {
        const korvane::Url target = korvane::ParseUrl(resolved);
        FUZZ_CHECK(IsWireText(target.toString()));
        // Resolution removed every dot segment it merged or was given.
        const std::string_view path = trimmed.substr(0, trimmed.find_first_of("?#"));
        if (!path.empty() && HasNoDotSegments(base.path))
            FUZZ_CHECK(HasNoDotSegments(target.path));
    } catch (const korvane::DownloadError& error) {
        FUZZ_CHECK(std::string_view(error.what()).starts_with("Invalid URL: \""));
    }
    return 0;
}
