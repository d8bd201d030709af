#include "ArchiveVerdict.h"

#include "DownloadError.h"
#include "ZipArchive.h"
#include "ZipDirectory.h"
#include "ZipEntryReadBack.h"

#include <optional>

namespace korvane {
namespace {

// Reads every listed entry back from the file: Damaged at the first whose
// data does not match what the directory records.
ArchiveVerdict ReadBack(std::uint64_t size, const ReadAt& read)
{
    EntryReadBack found = EntryReadBack::Whole;
    ReadZipDirectory(size, read, [&read, &found](std::uint64_t, const ZipListedEntry& entry) {
        found = ReadEntryBack(read, entry);
        return found == EntryReadBack::Whole || found == EntryReadBack::NotRead;
    });
    if (found == EntryReadBack::Failed)
        throw DownloadError("Stream write error");
    return found == EntryReadBack::Damaged ? ArchiveVerdict::Damaged : ArchiveVerdict::Sound;
}

} // namespace

ArchiveVerdict JudgeArchive(std::uint64_t size, const ReadAt& read, const ZipStreamCheck& walk)
{
    // The directory check reads the archive as unpackers do, the last end
    // record first, and libzip must read the same entries with the same
    // values: an archive that two careful readers read differently is no
    // package.
    const ZipArchive archive(size, read);
    if (!archive.opened())
        return ArchiveVerdict::NotAnArchive;
    const std::optional<ZipDirectory> directory =
        ReadZipDirectory(size, read, [&archive](std::uint64_t index, const ZipListedEntry& entry) {
            return archive.reads(index, entry.record);
        });
    if (!directory || directory->entries != archive.entries())
        return ArchiveVerdict::NotAnArchive;
    if (!directory->headersAgree)
        return ArchiveVerdict::Damaged;
    if (walk.reachedDirectory() && walk.digest() == directory->digest)
        return ArchiveVerdict::Sound;
    return ReadBack(size, read);
}

} // namespace korvane
