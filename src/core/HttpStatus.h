#pragma once

namespace korvane {

// The answers that lead to the address in their Location header.
constexpr bool IsRedirectStatus(long status)
{
    return status == 300 || status == 301 || status == 302 || status == 303 || status == 307 ||
           status == 308;
}

constexpr bool IsSuccessStatus(long status)
{
    return status >= 200 && status <= 299;
}

} // namespace korvane
