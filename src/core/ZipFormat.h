#pragma once

#include <cstdint>

// The ZIP format's record signatures and little-endian fields, as the
// package checks read them from raw bytes.
namespace korvane::zip {

inline constexpr std::uint32_t kLocalHeader = 0x04034b50;
inline constexpr std::uint32_t kDirectoryHeader = 0x02014b50;
inline constexpr std::uint32_t kDigitalSignature = 0x05054b50;
inline constexpr std::uint32_t kZip64End = 0x06064b50;
inline constexpr std::uint32_t kEnd = 0x06054b50;

inline std::uint16_t Le16(const char* at)
{
    const auto* byte = reinterpret_cast<const unsigned char*>(at);
    return static_cast<std::uint16_t>(byte[0] | byte[1] << 8);
}

inline std::uint32_t Le32(const char* at)
{
    return Le16(at) | static_cast<std::uint32_t>(Le16(at + 2)) << 16;
}

inline std::uint64_t Le64(const char* at)
{
    return Le32(at) | static_cast<std::uint64_t>(Le32(at + 4)) << 32;
}

} // namespace korvane::zip
