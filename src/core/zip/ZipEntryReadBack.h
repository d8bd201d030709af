#pragma once

#include "ReadAt.h"
#include "ZipDirectory.h"

namespace korvane {

enum class EntryReadBack
{
    Whole,   // its data reads to the CRC-32 and sizes the directory records
    Damaged, // it does not decode, or does not match them
    NotRead, // another method, encrypted, or LZMA that LzmaDecoder does not take
    Failed,  // the file itself could not be read
};

// Reads a listed entry's data back from the file, as an unpacker that goes
// by the directory reads it: stored data is checksummed; deflated, bzip2
// and LZMA data is decoded through a fixed window, never past its recorded
// size, and must end within its recorded length (bytes after the stream are
// skipped, as unzip and zipfile skip them). Throws std::bad_alloc where a
// decoder finds no memory.
EntryReadBack ReadEntryBack(const ReadAt& read, const ZipListedEntry& entry);

} // namespace korvane
