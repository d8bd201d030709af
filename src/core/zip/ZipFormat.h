#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

// The ZIP format's record signatures and little-endian fields, as the
// package checks read them from raw bytes.
namespace korvane::zip {

inline constexpr std::uint32_t kLocalHeader = 0x04034b50;
inline constexpr std::uint32_t kDirectoryHeader = 0x02014b50;
inline constexpr std::uint32_t kDigitalSignature = 0x05054b50;
inline constexpr std::uint32_t kZip64End = 0x06064b50;
inline constexpr std::uint32_t kEnd = 0x06054b50;
inline constexpr std::uint32_t kZip64EndLocator = 0x07064b50;

inline constexpr std::size_t kLocalHeaderSize = 30;
inline constexpr std::size_t kDirectoryHeaderSize = 46;
inline constexpr std::size_t kEndSize = 22;
inline constexpr std::size_t kZip64EndLocatorSize = 20;
inline constexpr std::size_t kZip64EndSize = 56;

inline constexpr std::uint16_t kEncrypted = 1 << 0;
// For LZMA data: an end marker ends the stream.
inline constexpr std::uint16_t kLzmaEndMarker = 1 << 1;
inline constexpr std::uint16_t kLengthAtEnd = 1 << 3;
inline constexpr std::uint16_t kUtf8Name = 1 << 11;
inline constexpr std::uint16_t kStored = 0;
inline constexpr std::uint16_t kDeflated = 8;
inline constexpr std::uint16_t kBzip2 = 12;
inline constexpr std::uint16_t kLzma = 14;
// A 32-bit size or offset with this value lives in the ZIP64 extra field.
inline constexpr std::uint32_t kInZip64Field = 0xffffffff;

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

// The ZIP64 extra field among `extra`, where there is one.
inline std::optional<std::string_view> Zip64Field(std::string_view extra)
{
    while (extra.size() >= 4) {
        const std::uint16_t id = Le16(extra.data());
        const std::size_t length = std::min<std::size_t>(Le16(extra.data() + 2), extra.size() - 4);
        if (id == 1)
            return extra.substr(4, length);
        extra.remove_prefix(4 + length);
    }
    return std::nullopt;
}

// Takes a 64-bit value off the front of a ZIP64 field where the 32-bit one
// says it lives there: false where the field is too short for it. Without a
// ZIP64 field, the marker is the value itself, as every unpacker takes it:
// a file of 4 GiB less a byte needs none.
inline bool TakeZip64(std::optional<std::string_view>& field, std::uint64_t& value)
{
    if (value != kInZip64Field || !field)
        return true;
    if (field->size() < 8)
        return false;
    value = Le64(field->data());
    field->remove_prefix(8);
    return true;
}

// A local header's sizes, from its ZIP64 field where their 32-bit fields
// say they live there: false where the field is too short for them. The
// field holds both sizes, the original first, though a few writers give it
// only the ones that did not fit.
inline bool TakeLocalZip64Sizes(std::string_view extra, std::uint64_t& compressedSize,
                                std::uint64_t& size)
{
    std::optional<std::string_view> zip64 = Zip64Field(extra);
    if (zip64 && size != kInZip64Field && compressedSize == kInZip64Field && zip64->size() >= 16)
        zip64->remove_prefix(8);
    return TakeZip64(zip64, size) && TakeZip64(zip64, compressedSize);
}

} // namespace korvane::zip
