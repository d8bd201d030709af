#pragma once

#include <chrono>

namespace korvane {

// How long a download may wait. The idle limit bounds the wait for the
// answer's whole header, and then every single wait for body data, never the
// whole transfer: a slow but live download of any size runs to its end.
struct TransferLimits
{
    std::chrono::milliseconds connectTimeout{60000}; // name resolution and connecting
    std::chrono::milliseconds idleTimeout{60000};
};

} // namespace korvane
