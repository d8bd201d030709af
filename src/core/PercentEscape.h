#pragma once

#include <string>
#include <string_view>

namespace korvane {

// The bytes for which mustEscape(unsigned char) holds, written as "%" and
// two upper-case hexadecimal digits; all others as they are.
template <typename MustEscape>
std::string PercentEscaped(std::string_view bytes, MustEscape mustEscape)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    escaped.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (mustEscape(byte)) {
            escaped += '%';
            escaped += kHex[byte >> 4];
            escaped += kHex[byte & 0x0F];
        } else {
            escaped += c;
        }
    }
    return escaped;
}

} // namespace korvane
