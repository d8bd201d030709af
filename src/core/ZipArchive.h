#pragma once

#include "ReadAt.h"
#include "ZipEntryDigest.h"

#include <cstdint>
#include <memory>

struct zip; // libzip's archive, zip_t

namespace korvane {

// libzip's reading of an archive's structure, as a second reader beside
// Korvane's own: the archive is untrusted input from the network, and an
// archive that libzip, fuzzed where it is kept, does not open, or reads
// with other entries than the directory check, is no package.
class ZipArchive
{
public:
    // Opens the archive in the `size` bytes that `read` reaches, which must
    // outlive this object. Throws DownloadError "Cannot check the package:
    // libzip cannot be loaded" where libzip is missing.
    ZipArchive(std::uint64_t size, const ReadAt& read);
    ~ZipArchive();

    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    bool opened() const;
    std::uint64_t entries() const;
    // Whether libzip reads entry `index` as `entry` records it: the same
    // method, encryption, CRC-32 and sizes.
    bool reads(std::uint64_t index, const ZipEntryRecord& entry) const;

private:
    class Source;
    struct ArchiveDiscard
    {
        void operator()(::zip* archive) const;
    };

    std::unique_ptr<Source> source_;
    std::unique_ptr<::zip, ArchiveDiscard> archive_;
};

} // namespace korvane
