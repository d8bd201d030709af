#pragma once

#include "ReadAt.h"
#include "ZipStreamCheck.h"

#include <cstdint>

namespace korvane {

enum class ArchiveVerdict
{
    Sound,        // every listed entry can be read whole
    Damaged,      // a listed entry's data does not match what the archive records
    NotAnArchive, // no whole ZIP archive: its structure cannot be read
};

// The verdict that the unpackers people use would give the `size` bytes that
// `read` reaches, which `walk` saw stream by. An archive whose structure
// every unpacker reads the same way is sound where every entry that its
// central directory lists reads whole, and damaged only with proof: a
// listed entry that does not inflate, or does not match its CRC-32 or
// sizes. Where the walk read every listed entry and nothing else, its word
// is final; elsewhere the listed entries are read back from the file, in
// the directory's order, up to the first damaged one.
// Throws DownloadError "Stream write error" where the file cannot be read
// back.
ArchiveVerdict JudgeArchive(std::uint64_t size, const ReadAt& read, const ZipStreamCheck& walk);

} // namespace korvane
