#include "ArchiveVerdict.h"

#include "DownloadError.h"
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
    // The directory is read as unpackers read it, the last end record
    // first; its structure alone can say that no unpacker reads the body.
    const std::optional<ZipDirectory> directory =
        ReadZipDirectory(size, read, [](std::uint64_t, const ZipListedEntry&) { return true; });
    if (!directory)
        return ArchiveVerdict::NotAnArchive;
    if (!directory->headersAgree)
        return ArchiveVerdict::Damaged;
    if (walk.reachedDirectory() && walk.digest() == directory->digest)
        return ArchiveVerdict::Sound;
    return ReadBack(size, read);
}

} // namespace korvane
