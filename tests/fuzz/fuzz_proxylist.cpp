// Windows' proxy settings as the user, or whoever set them, typed them: the
// server list and the bypass list. Input: a list, a NUL, then a host name.

#include "FuzzCheck.h"
#include "platform/ProxySettings.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

bool StartsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

std::string Lower(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return lower;
}

// A proxy for libcurl: one entry of the list, with its scheme and a port.
void CheckProxy(const std::string& proxy, std::string_view list)
{
    if (proxy.empty())
        return;
    const std::string_view scheme = StartsWith(proxy, "http://") ? "http://" : "socks4://";
    FUZZ_CHECK(StartsWith(proxy, scheme));
    const std::string_view address = std::string_view(proxy).substr(scheme.size());
    FUZZ_CHECK(!address.empty());
    FUZZ_CHECK(address.find_first_of("; \t") == std::string_view::npos);
    const size_t colon = address.rfind(':');
    FUZZ_CHECK(colon != std::string_view::npos);
    // The host part, at least, is the user's own text.
    FUZZ_CHECK(list.find(address.substr(0, colon)) != std::string_view::npos);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t split = std::min(input.find('\0'), input.size());
    const std::string_view list = input.substr(0, split);
    const std::string_view host = input.substr(std::min(split + 1, input.size()));

    for (const std::string_view scheme : {"http", "https"})
        CheckProxy(korvane::platform::ProxyFromList(list, scheme), list);

    const bool bypassed = korvane::platform::IsBypassed(list, host);
    // A host that the list names as it is, any host with "*" in the list,
    // and any dotless host with "<local>" in the list, goes direct.
    // (A host name never holds a scheme's "://", which an entry drops.)
    if (!host.empty() && host.find_first_of("; \t*") == std::string_view::npos &&
        host.find("://") == std::string_view::npos) {
        const std::string entries = ";" + Lower(list) + ";";
        std::string normalized = entries;
        std::replace_if(
            normalized.begin(), normalized.end(), [](char c) { return c == ' ' || c == '\t'; },
            ';');
        if (normalized.find(";" + Lower(host) + ";") != std::string::npos)
            FUZZ_CHECK(bypassed);
        if (normalized.find(";*;") != std::string::npos)
            FUZZ_CHECK(bypassed);
        if (normalized.find(";<local>;") != std::string::npos &&
            host.find('.') == std::string_view::npos)
            FUZZ_CHECK(bypassed);
    }
    return 0;
}
