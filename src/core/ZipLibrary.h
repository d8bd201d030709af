#pragma once

#include <zip.h>

namespace korvane {

// The libzip functions the package check calls. Where the build loads
// libzip on demand (KORVANE_LOAD_LIBZIP_ON_DEMAND), the library is loaded
// by the first check, at the end of the first download, instead of at
// start-up, which keeps the window's start fast; otherwise these are the
// linked functions themselves.
struct ZipLibrary
{
    decltype(&zip_error_init) error_init;
    decltype(&zip_error_fini) error_fini;
    decltype(&zip_error_set) error_set;
    decltype(&zip_error_to_data) error_to_data;
    decltype(&zip_stat_init) stat_init;
    decltype(&zip_source_make_command_bitmap) source_make_command_bitmap;
    decltype(&zip_source_seek_compute_offset) source_seek_compute_offset;
    decltype(&zip_source_function_create) source_function_create;
    decltype(&zip_source_free) source_free;
    decltype(&zip_open_from_source) open_from_source;
    decltype(&zip_discard) discard;
    decltype(&zip_get_num_entries) get_num_entries;
    decltype(&zip_stat_index) stat_index;
};

// Loads libzip once. Throws DownloadError "Cannot check the package: libzip
// cannot be loaded" when it cannot, which only a broken installation sees.
const ZipLibrary& Zip();

} // namespace korvane
