#pragma once

#include "ReadAt.h"
#include "ZipEntryDigest.h"

#include <cstdint>
#include <memory>

struct zip; // libzip's archive, zip_t

namespace korvane {

// libzip's reading of an archive. The archive is untrusted input from the
// network: libzip, fuzzed where it is kept, finds its end records and
// directory and unpacks its entries, so that what Korvane judges is what a
// well-kept unpacker reads.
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

    enum class Contents
    {
        Whole,   // every stored or deflated entry read to its end, matching its values
        Damaged, // one of them does not inflate, or does not match its CRC-32 or size
    };
    // Reads every unencrypted entry that is stored or deflated back from the
    // file, and holds it against the values the directory records for it:
    // never more than its recorded size is inflated. Entries in other
    // methods and encrypted ones are not read, on every platform alike.
    // Throws DownloadError "Stream write error" where the file cannot be read.
    Contents readEntries() const;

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
