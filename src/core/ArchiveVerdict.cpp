#include "ArchiveVerdict.h"

#include "ZipArchive.h"
#include "ZipDirectory.h"

#include <optional>

namespace korvane {

ArchiveVerdict JudgeArchive(std::uint64_t size, const ReadAt& read, const ZipStreamCheck& walk)
{
    // libzip finds the directory and reads the entries; the directory check
    // reads where each entry is, which libzip keeps to itself, and holds it
    // to what libzip read, entry by entry, so that both see one archive.
    const ZipArchive archive(size, read);
    if (!archive.opened())
        return ArchiveVerdict::NotAnArchive;
    const std::optional<ZipDirectory> directory =
        ReadZipDirectory(size, read, [&archive](std::uint64_t index, const ZipEntryRecord& entry) {
            return archive.reads(index, entry);
        });
    if (!directory || directory->entries != archive.entries())
        return ArchiveVerdict::NotAnArchive;
    if (!directory->headersAgree)
        return ArchiveVerdict::Damaged;
    if (walk.reachedDirectory() && walk.digest() == directory->digest)
        return ArchiveVerdict::Sound;
    return archive.readEntries() == ZipArchive::Contents::Whole ? ArchiveVerdict::Sound
                                                                : ArchiveVerdict::Damaged;
}

} // namespace korvane
