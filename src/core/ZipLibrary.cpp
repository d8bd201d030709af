/*
 * Gives its callers one shared table of libzip's functions, filled on the first call to Zip(). The
 * build picks one of two Load functions: one looks the functions up by name in a library loaded at
 * run time, the other takes the addresses of the linked ones. A failed load is remembered like a
 * successful one, so later calls throw again without another try.
 */
#include "ZipLibrary.h"

#include "DownloadError.h"

#ifdef KORVANE_LOAD_LIBZIP_ON_DEMAND
#include "LibraryFunction.h"
#endif

namespace korvane {
namespace {

#ifdef KORVANE_LOAD_LIBZIP_ON_DEMAND
bool Load(ZipLibrary& zip)
{
    // libzip.so.4: the library's ABI version since libzip 0.10 (2011). It
    // stays loaded for the rest of the process, like a linked library.
    static QLibrary library(QStringLiteral("zip"), 4);
    library.setLoadHints(QLibrary::ResolveAllSymbolsHint);
    // Stops at the first name that does not resolve. The table may then be half filled, but Zip()
    // gives it to nobody.
    return library.load() && Resolve(library, "zip_error_init", zip.error_init) &&
           Resolve(library, "zip_error_fini", zip.error_fini) &&
           Resolve(library, "zip_error_set", zip.error_set) &&
           Resolve(library, "zip_error_to_data", zip.error_to_data) &&
           Resolve(library, "zip_stat_init", zip.stat_init) &&
           Resolve(library, "zip_source_make_command_bitmap", zip.source_make_command_bitmap) &&
           Resolve(library, "zip_source_seek_compute_offset", zip.source_seek_compute_offset) &&
           Resolve(library, "zip_source_function_create", zip.source_function_create) &&
           Resolve(library, "zip_source_free", zip.source_free) &&
           Resolve(library, "zip_open_from_source", zip.open_from_source) &&
           Resolve(library, "zip_discard", zip.discard) &&
           Resolve(library, "zip_get_num_entries", zip.get_num_entries) &&
           Resolve(library, "zip_stat_index", zip.stat_index);
}
#else
bool Load(ZipLibrary& zip)
{
    // Filled by position, so the order must be that of ZipLibrary's members: error_init and
    // error_fini have the same type, and swapping them would still compile.
    zip = {&zip_error_init,
           &zip_error_fini,
           &zip_error_set,
           &zip_error_to_data,
           &zip_stat_init,
           &zip_source_make_command_bitmap,
           &zip_source_seek_compute_offset,
           &zip_source_function_create,
           &zip_source_free,
           &zip_open_from_source,
           &zip_discard,
           &zip_get_num_entries,
           &zip_stat_index};
    return true;
}
#endif

} // namespace

const ZipLibrary& Zip()
{
    // A local static is initialised once, even when threads call together. The throw stays outside
    // the initialiser: an exception in there would leave it undone and make the next call load
    // again.
    static const ZipLibrary* const loaded = []() -> const ZipLibrary* {
        static ZipLibrary zip{};
        return Load(zip) ? &zip : nullptr;
    }();
    if (!loaded)
        throw DownloadError("Cannot check the package: libzip cannot be loaded");
    return *loaded;
}

} // namespace korvane
