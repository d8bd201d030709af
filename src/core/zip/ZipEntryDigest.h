#pragma once

#include <cstdint>

namespace korvane {

// What an archive records for one of its entries, or what its data was
// found to hold: where its local header is, how it is packed, and the
// CRC-32 and sizes of its data.
struct ZipEntryRecord
{
    std::uint64_t offset = 0;
    std::uint16_t method = 0;
    bool encrypted = false;
    std::uint32_t crc = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t size = 0;
};

// A fingerprint of a set of entries that does not depend on their order and
// takes the same few bytes for two entries or two million: the walk through
// the body and the central directory each make one, and equal fingerprints
// say that the directory lists exactly the entries the walk read, with the
// values their data had. Two 64-bit lanes of differently seeded hashes, so
// that damage that makes them agree by chance is out of reach.
class ZipEntryDigest
{
public:
    void add(const ZipEntryRecord& entry)
    {
        ++count_;
        first_ += Hash(entry, 0x9e3779b97f4a7c15);
        second_ += Hash(entry, 0xc2b2ae3d27d4eb4f);
    }
    std::uint64_t count() const { return count_; }
    bool operator==(const ZipEntryDigest&) const = default;

private:
    static std::uint64_t Mix(std::uint64_t value)
    {
        value ^= value >> 30;
        value *= 0xbf58476d1ce4e5b9;
        value ^= value >> 27;
        value *= 0x94d049bb133111eb;
        return value ^ (value >> 31);
    }
    static std::uint64_t Hash(const ZipEntryRecord& entry, std::uint64_t seed)
    {
        std::uint64_t hash = Mix(seed ^ entry.offset);
        hash =
            Mix(hash ^ (std::uint64_t(entry.method) << 32 | std::uint64_t(entry.encrypted) << 16));
        hash = Mix(hash ^ entry.crc);
        hash = Mix(hash ^ entry.compressedSize);
        return Mix(hash ^ entry.size);
    }

    std::uint64_t count_ = 0;
    std::uint64_t first_ = 0;
    std::uint64_t second_ = 0;
};

} // namespace korvane
