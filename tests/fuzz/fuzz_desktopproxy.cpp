// A desktop resolver's answer, whose proxies a configuration script from
// the network may name: one URI a line.

#include "FuzzCheck.h"
#include "platform/DesktopProxyAnswer.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> uris;
    while (!input.empty()) {
        const size_t end = std::min(input.find('\n'), input.size());
        uris.emplace_back(input.substr(0, end));
        input.remove_prefix(std::min(end + 1, input.size()));
    }
    const auto proxy = korvane::platform::ProxyFromAnswer(uris);
    if (!proxy || proxy->empty())
        return 0;

    // A scheme libcurl speaks, then a host and port with nothing that could
    // make libcurl read another proxy, credentials or a path into them.
    constexpr std::array<std::string_view, 5> kSchemes{"http://", "https://", "socks5h://",
                                                       "socks4a://", "socks4://"};
    std::string_view authority;
    for (const std::string_view scheme : kSchemes) {
        if (std::string_view(*proxy).substr(0, scheme.size()) == scheme) {
            authority = std::string_view(*proxy).substr(scheme.size());
            break;
        }
    }
    FUZZ_CHECK(!authority.empty());
    for (const char c : authority) {
        FUZZ_CHECK(static_cast<unsigned char>(c) > ' ' && c != 0x7f);
        FUZZ_CHECK(std::string_view("@/\\?#%").find(c) == std::string_view::npos);
    }
    const size_t colon = authority.rfind(':');
    FUZZ_CHECK(colon != std::string_view::npos && colon + 1 < authority.size());
    const size_t bracket = authority.rfind(']');
    FUZZ_CHECK(bracket == std::string_view::npos || colon > bracket);
    // The host is the answer's own text, and never what stands before an
    // "@": a user name or password must not become the proxy.
    const std::string_view host = authority.substr(0, colon);
    bool named = false;
    for (const std::string& uri : uris) {
        const size_t at = uri.rfind('@');
        const size_t found = uri.find(host, at == std::string::npos ? 0 : at + 1);
        named = named || found != std::string::npos;
    }
    FUZZ_CHECK(named);
    return 0;
}
