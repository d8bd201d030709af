// Status lines and Location values as a server may send them, and the
// address a Location leads to. Input: header lines separated by line breaks.

#include "DownloadError.h"
#include "FuzzCheck.h"
#include "HeaderLine.h"
#include "ReferenceResolution.h"
#include "Url.h"
#include "WireText.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace {

// A value read from one line: no line feed, no blanks around it. (A lone
// carriage return inside stays; the address escapes it.)
bool IsTrimmedSingleLine(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    return text.find('\n') == std::string_view::npos &&
           (text.empty() || (!blank(text.front()) && !blank(text.back())));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const korvane::Url base = korvane::ParseUrl("http://srv.example/updates/p.zip");
    while (!input.empty()) {
        const size_t end = input.find('\n');
        // libcurl hands over each line with its line break.
        const std::string line = std::string(input.substr(0, end)) + "\r\n";
        input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);

        if (korvane::IsStatusLine(line))
            FUZZ_CHECK(IsTrimmedSingleLine(korvane::ReasonPhrase(line)));
        const auto location = korvane::LocationValue(line);
        if (!location || location->empty())
            continue;
        FUZZ_CHECK(IsTrimmedSingleLine(*location));
        FUZZ_CHECK(!korvane::IsEndOfHeader(line));
        try {
            const korvane::Url target =
                korvane::ParseUrl(korvane::ResolveReference(base, *location));
            FUZZ_CHECK(!target.host.empty());
            FUZZ_CHECK(IsWireText(target.toString()));
        } catch (const korvane::DownloadError& error) {
            const std::string_view message = error.what();
            FUZZ_CHECK(message.starts_with("Invalid URL: \"") ||
                       message.starts_with("Invalid relative URL path: \""));
        }
    }
    return 0;
}
