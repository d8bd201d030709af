#pragma once

// libzip's opinion of an archive, as a second one beside Korvane's checks:
// whether it opens with ZIP_CHECKCONS, and whether it reads every stored and
// deflated entry to its end without an error.

#include "FuzzCheck.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <zip.h>

struct ArchiveDiscard
{
    void operator()(zip_t* archive) const { zip_discard(archive); }
};

struct FileClose
{
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

struct SecondOpinion
{
    bool opened = false;
    bool everyEntryReadable = true; // all stored or deflated, none encrypted
    bool readableEntriesRead = true;
};

// Whether libzip reads entry `index` to its end without an error, and to no
// more than its recorded size: the one an unpacker would write.
inline bool ReadsToItsEnd(zip_t* archive, zip_uint64_t index, zip_uint64_t size)
{
    std::unique_ptr<zip_file_t, FileClose> file(zip_fopen_index(archive, index, 0));
    if (!file)
        return false;
    std::array<char, 64 * 1024> buffer;
    zip_uint64_t total = 0;
    for (zip_int64_t got; (got = zip_fread(file.get(), buffer.data(), buffer.size())) != 0;) {
        if (got < 0)
            return false;
        total += static_cast<zip_uint64_t>(got);
        if (total > size)
            return false;
    }
    return true;
}

inline SecondOpinion AskLibzip(const uint8_t* data, size_t size)
{
    SecondOpinion opinion;
    // libzip takes an empty source for a new archive; an empty answer is no
    // package.
    if (size == 0)
        return opinion;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(data, size, 0, &error);
    std::unique_ptr<zip_t, ArchiveDiscard> archive;
    if (source) {
        archive.reset(zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
        if (!archive)
            zip_source_free(source);
    }
    zip_error_fini(&error);
    if (!archive)
        return opinion;
    const zip_int64_t entries = zip_get_num_entries(archive.get(), 0);
    // libzip skips the check that the directory ends where the end record
    // begins, which ZIP_CHECKCONS asks for: without entries, it takes
    // anything that ends in an end record for an empty archive.
    const std::string_view start(reinterpret_cast<const char*>(data), std::min<size_t>(size, 4));
    if (entries == 0 && start != "PK\x05\x06" && start != "PK\x06\x06")
        return opinion;
    opinion.opened = true;
    for (zip_int64_t index = 0; index < entries; ++index) {
        zip_stat_t stat;
        FUZZ_CHECK(zip_stat_index(archive.get(), zip_uint64_t(index), 0, &stat) == 0);
        if ((stat.comp_method != ZIP_CM_STORE && stat.comp_method != ZIP_CM_DEFLATE) ||
            stat.encryption_method != ZIP_EM_NONE) {
            opinion.everyEntryReadable = false;
            continue;
        }
        if (!ReadsToItsEnd(archive.get(), zip_uint64_t(index), stat.size))
            opinion.readableEntriesRead = false;
    }
    return opinion;
}
